// The tray icon, its menu and status: the start-up action of this module.
#pragma once

#include "lib/app.h"
#include "platform/result.h"

namespace zestrel::tray {

// Creates the tray icon "main" with its look, menu and handlers.
platform::Status create_tray(App& app);

}  // namespace zestrel::tray
