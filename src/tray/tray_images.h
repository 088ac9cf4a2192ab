// The three tray images, built into the executable from icons/tray-*.png.
#pragma once

#include <cstdint>
#include <span>

namespace zestrel::tray::images {

std::span<const std::uint8_t> tray_waiting();
std::span<const std::uint8_t> tray_connected();
std::span<const std::uint8_t> tray_offline();

}  // namespace zestrel::tray::images
