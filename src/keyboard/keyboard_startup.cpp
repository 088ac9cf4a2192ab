#include "keyboard/keyboard.h"

namespace zestrel::keyboard {

// Filled in with the keyboard hook; until then keyboard slide changes are not noticed.
platform::Status install_keyboard_hook(App&) { return {}; }

}  // namespace zestrel::keyboard
