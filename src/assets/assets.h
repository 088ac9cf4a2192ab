// Files built into the executable: the pages (from ui/, bundled at build time) and the icons.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "platform/assets.h"

namespace zestrel::assets {

std::optional<platform::Asset> page_asset(std::string_view path);
std::span<const platform::Asset> page_asset_all();
std::optional<platform::Asset> icon_asset(std::string_view path);
std::span<const platform::Asset> icon_asset_all();

}  // namespace zestrel::assets
