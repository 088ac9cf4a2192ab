#include "windows_desktop.h"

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
  run_to_exit(win32.platform(), after);
}

}  // namespace zestrel
