#pragma once

#include "platform/displays.h"

namespace zestrel::platform::gtk {

class X11Foreground final : public Foreground {
 public:
  Result<std::optional<ForegroundWindow>> foreground_window() override;
  Result<std::optional<Rect>> find_visible_window(const std::string& class_name) override;
};

}  // namespace zestrel::platform::gtk
