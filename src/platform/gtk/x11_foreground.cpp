#include "platform/gtk/x11_foreground.h"

namespace zestrel::platform::gtk {

Result<std::optional<ForegroundWindow>> X11Foreground::foreground_window() {
  return not_implemented("foreground window query");
}

Result<std::optional<Rect>> X11Foreground::find_visible_window(const std::string&) {
  return not_implemented("window lookup by class");
}

}  // namespace zestrel::platform::gtk
