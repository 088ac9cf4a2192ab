// The send_slide command: one press and release of Right arrow ("next") or Left arrow ("prev").
#pragma once

#include <string>

#include "platform/keys.h"

namespace zestrel::commands {

// Fails with "unknown direction " and the value as received for any other direction (nothing is
// sent), or with the system's error text when the keystroke cannot be injected.
platform::Status send_slide(platform::KeyInjector& injector, const std::string& dir);

}  // namespace zestrel::commands
