// Files built into the executable (the pages and the icons), looked up by path.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace zestrel::platform {

struct Asset {
  std::string_view path;          // relative, no leading slash: "pairing.html", "brand/logo.svg"
  std::string_view content_type;  // "text/html; charset=utf-8", ...
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};

using AssetLookup = std::function<std::optional<Asset>(std::string_view path)>;

}  // namespace zestrel::platform
