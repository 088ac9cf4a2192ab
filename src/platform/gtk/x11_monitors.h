#pragma once

#include "platform/displays.h"

namespace zestrel::platform::gtk {

// Monitors straight from XRandR (GDK leaves out monitors without an output). Thread-safe: every
// call opens its own display connection.
class X11Displays final : public Displays {
 public:
  Result<std::vector<Monitor>> monitors() override;
  Result<std::optional<Monitor>> primary_monitor() override;
};

}  // namespace zestrel::platform::gtk
