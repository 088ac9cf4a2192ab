// The keyboard hook: the start-up action of this module.
#pragma once

#include "lib/app.h"
#include "platform/result.h"

namespace zestrel::keyboard {

// Starts the key observer thread and the slide-change forwarder thread. Fails only when a thread
// cannot be started.
platform::Status install_keyboard_hook(App& app);

}  // namespace zestrel::keyboard
