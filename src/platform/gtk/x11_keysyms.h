// The host's key numbering and X keysyms, both ways.
#pragma once

#include "platform/keys.h"

namespace zestrel::platform::gtk {

// The keysym that types key (0 when there is none).
unsigned long keysym_for(KeyCode key);
// The key a keysym stands for; keypad keys count as the keys they duplicate (KP_Left as Left,
// KP_Enter as Enter), letters in either case as the letter.
KeyCode key_for_keysym(unsigned long keysym);

}  // namespace zestrel::platform::gtk
