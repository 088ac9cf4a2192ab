#include "windows_desktop.h"

#include <cstdio>
#include <cstdlib>

#include "assets/assets.h"
#include "lib/identity.h"
#include "lib/startup.h"

namespace zestrel {

void windows_main(std::function<void(App&, platform::win32::Win32Platform&)> after_start_up,
                  std::function<void(platform::win32::Win32Platform&)> before_run) {
  platform::win32::Win32Platform win32({kAppId, assets::page_asset});
  if (before_run) before_run(win32);
  std::function<void(App&)> after;
  if (after_start_up) after = [&](App& app) { after_start_up(app, win32); };
  const auto result = run(win32.platform(), StartUpActions::defaults(), after);
  int code = 0;
  if (result) {
    code = *result;
  } else {
    std::fprintf(stderr, "%s\n", fatal_message(result.error()).c_str());
    code = 1;
  }
  // The worker threads are never joined and keep using the platform: end the process here, before
  // any of it is destroyed under them.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace zestrel
