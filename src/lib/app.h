// The application handle: the platform and the two shared state objects, alive for the whole run
// and reachable from any thread that was given the handle.
#pragma once

#include <functional>

#include "commands/status_state.h"
#include "display/display_state.h"
#include "platform/platform.h"
#include "tray/tray_look.h"

namespace zestrel {

struct App {
  explicit App(platform::Platform p) : platform(p) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  platform::Platform platform;
  display::DisplayState display;
  commands::StatusState status;
  // Main thread. The displays or the display choice changed (the tray sets this to rebuild its
  // menu when it is created; the display watcher posts it).
  std::function<void(App&)> displays_changed;
  // Main thread. Whether the screen composites windows (the overlay is shown only while it does), and
  // the tray's current look, whose tooltip then says why nothing is drawn.
  bool composited = true;
  tray::TrayLook tray_look = tray::TrayLook::Waiting;
};

}  // namespace zestrel
