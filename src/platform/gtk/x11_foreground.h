#pragma once

#include "platform/displays.h"

namespace zestrel::platform::gtk {

class X11Foreground final : public Foreground {
 public:
  Result<std::optional<ForegroundWindow>> foreground_window() override;
  Result<std::optional<Rect>> presenter_slideshow_window() override;
};

}  // namespace zestrel::platform::gtk
