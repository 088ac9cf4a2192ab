// The program on the Linux desktop: what main() runs, on the X11 backend or, on a Wayland session,
// the Wayland one (platform/session.h decides).
#pragma once

#include <functional>

#include "lib/app.h"
#include "platform/gtk/gtk_platform.h"

namespace zestrel {

// Runs Zestrel with the built-in pages and icons, then ends the process with its exit code (it does
// not return: the never-joined worker threads still use the platform). On a fatal error writes
// "error while running Zestrel: ..." to standard error and ends with 1. after_start_up
// (optional) runs on the main thread once start-up succeeded.
int desktop_main(int argc, char** argv,
                 std::function<void(App&, platform::gtk::GtkPlatform&)> after_start_up = {});

}  // namespace zestrel
