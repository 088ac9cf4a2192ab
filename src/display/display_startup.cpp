#include "display/display.h"

namespace zestrel::display {

// Filled in with the display watcher; until then the overlay stays where start-up placed it.
void init_current_display(App&) {}

platform::Status start_display_watcher(App&) { return {}; }

}  // namespace zestrel::display
