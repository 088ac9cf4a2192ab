// The program on the Windows backend: what zestrel.exe's main() runs.
#pragma once

#include <functional>

#include "lib/app.h"
#include "platform/win32/win32_platform.h"

namespace zestrel {

// Runs Zestrel with the built-in pages, then ends the process with its exit code (it does not
// return: the never-joined worker threads still use the platform). Log lines go to standard error
// and to %LOCALAPPDATA%\<id>\zestrel.log; on a fatal error "error while running Zestrel: ..." goes
// there too, a Slovak message box tells the user, and the process ends with 1. after_start_up (optional)
// runs on the main thread once start-up succeeded; before_run (optional) runs before anything
// else, with the backend made but nothing started.
[[noreturn]] void windows_main(std::function<void(App&, platform::win32::Win32Platform&)> after_start_up = {},
                               std::function<void(platform::win32::Win32Platform&)> before_run = {});

}  // namespace zestrel
