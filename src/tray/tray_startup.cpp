#include "tray/tray.h"

namespace zestrel::tray {

// Filled in with the tray icon; until then the program runs without one.
platform::Status create_tray(App&) { return {}; }

}  // namespace zestrel::tray
