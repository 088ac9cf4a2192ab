// Plain geometry records shared by the platform interfaces. All values are physical pixels.
#pragma once

#include <cstdint>
#include <string>

namespace zestrel::platform {

struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Rect&) const = default;
};

// One monitor as the window system lists it, in the virtual screen's physical pixels.
struct Monitor {
  std::string name;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool primary = false;
  bool operator==(const Monitor&) const = default;
  Rect rect() const { return {x, y, width, height}; }
};

}  // namespace zestrel::platform
