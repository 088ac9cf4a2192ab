#include "windows_desktop.h"

#include "assets/assets.h"
#include "lib/identity.h"
#include "lib/startup.h"
#include "platform/win32/win32_log.h"
#include "platform/win32/win32_shell.h"
#include "worker/worker.h"

namespace zestrel {

void windows_main(std::function<void(App&, platform::win32::Win32Platform&)> after_start_up,
                  std::function<void(platform::win32::Win32Platform&)> before_run) {
  // A GUI program has no standard error: its log lines also go to a file in the per-user data
  // folder, and what stops it is told in a message box.
  static platform::win32::LogFile log(platform::win32::log_file_path(platform::win32::user_data_dir(kAppId)));
  worker::set_log_sink([](const std::string& line) { log.write_line(line); });
  worker::set_fatal_notice([](const std::string& message) { platform::win32::show_fatal_message(message, log.path()); });
  platform::win32::Win32Platform win32({kAppId, assets::page_asset, worker::log_line});
  if (before_run) before_run(win32);
  std::function<void(App&)> after;
  if (after_start_up) after = [&](App& app) { after_start_up(app, win32); };
  run_to_exit(win32.platform(), after);
}

}  // namespace zestrel
