#include "lib/startup.h"

#include <cstdio>
#include <cstdlib>

#include "commands/commands.h"
#include "display/compositing.h"
#include "display/display.h"
#include "keyboard/keyboard.h"
#include "lib/bridge.h"
#include "lib/identity.h"
#include "lib/windows.h"
#include "tray/tray.h"
#include "worker/worker.h"

namespace zestrel {

StartUpActions StartUpActions::defaults() {
  return {
      [](App& app) { return zestrel::create_pairing_window(app.platform.windows); },
      display::create_overlay_window,
      display::init_current_display,
      tray::create_tray,
      keyboard::install_keyboard_hook,
      display::start_display_watcher,
  };
}

platform::Status start_up(App& app, const StartUpActions& actions) {
  if (auto st = actions.create_pairing_window(app); !st) return st;
  if (auto st = actions.create_overlay_window(app); !st) return st;
  actions.init_current_display(app);
  if (auto st = actions.create_tray(app); !st) return st;
  if (auto st = actions.install_keyboard_hook(app); !st) return st;
  if (auto st = actions.start_display_watcher(app); !st) return st;
  return {};
}

platform::Result<int> run(platform::Platform platform, const StartUpActions& actions,
                          std::function<void(App&)> after_start_up) {
  // The shell checks the single-instance rule first, before start-up creates anything; the state
  // objects below are plain memory until then.
  App app(platform);
  Bridge bridge(app, commands::host_commands());
  platform.pages.set_message_handler([&bridge](const platform::PageMessage& m) { return bridge.handle(m); });
  platform.windows.set_event_handler(
      [&app](const platform::WindowEvent& event) { return close_rule(app.platform.windows, event); });
  bool started = false;
  auto result = platform.shell.run(
      app_identity(),
      [&]() -> platform::Status {
        started = true;
        if (auto st = start_up(app, actions); !st) return st;
        if (after_start_up) after_start_up(app);
        return {};
      },
      [&app](const platform::SecondLaunch&) { show_pairing_window(app.platform.windows); });
  if (started) shut_down(app);
  return result;
}

void shut_down(App& app) {
  platform::Platform& p = app.platform;
  if (p.tray.exists(tray::TRAY_ID)) platform::ignore(p.tray.remove(tray::TRAY_ID));
  for (const char* label : {OVERLAY_LABEL, PAIRING_LABEL})
    if (p.windows.exists(label)) platform::ignore(p.windows.close(label));
}

std::string fatal_message(const platform::Error& error) { return "error while running Zestrel: " + error.message; }

void run_to_exit(platform::Platform platform, std::function<void(App&)> after_start_up) {
  const auto result = run(platform, StartUpActions::defaults(), std::move(after_start_up));
  if (!result) worker::fatal_stop(fatal_message(result.error()));
  std::fflush(nullptr);
  std::_Exit(*result);
}

}  // namespace zestrel
