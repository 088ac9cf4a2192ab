// Display choice and overlay placement: the start-up actions of this module.
#pragma once

#include "lib/app.h"
#include "platform/result.h"

namespace zestrel::display {

// Sets DisplayState's current to the primary monitor's index. Errors are ignored.
void init_current_display(App& app);
// Starts the display watcher thread.
platform::Status start_display_watcher(App& app);

}  // namespace zestrel::display
