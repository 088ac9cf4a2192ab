#include "platform/gtk/x11_inject.h"

namespace zestrel::platform::gtk {

Status X11KeyInjector::tap(KeyCode) { return not_implemented("key injection"); }

}  // namespace zestrel::platform::gtk
