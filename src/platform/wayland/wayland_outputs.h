// Monitors as the compositor lists them: wl_output for the mode, transform and scale, xdg-output
// for the connector name ("DP-1", "HEADLESS-1") and the place in the compositor's layout.
//
// A Monitor here is x, y = the output's position in the layout (logical pixels, the coordinates the
// compositor and its IPC use) and width, height = its size in physical pixels (the mode, turned
// with the output). Thread-safe: every asking thread has a connection of its own.
#pragma once

#include <vector>

#include "platform/displays.h"

namespace zestrel::platform::wayland {

// One output as read from the compositor.
struct OutputInfo {
  std::string name;
  std::int32_t logical_x = 0, logical_y = 0;
  std::int32_t logical_width = 0, logical_height = 0;
  std::int32_t mode_width = 0, mode_height = 0;
  std::int32_t transform = 0;  // wl_output.transform
  std::int32_t scale = 1;
};

// The monitor list from the outputs, in the compositor's order. None is primary on Wayland: the
// output at the layout's origin serves as the primary one, else the first.
std::vector<Monitor> monitors_from_outputs(const std::vector<OutputInfo>& outputs);

class WaylandDisplays final : public Displays {
 public:
  Result<std::vector<Monitor>> monitors() override;
  Result<std::optional<Monitor>> primary_monitor() override;

  // The outputs as read now, for the foreground lookup.
  static Result<std::vector<OutputInfo>> outputs();
};

}  // namespace zestrel::platform::wayland
