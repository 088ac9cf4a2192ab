// The whole platform as the host sees it: one reference per concern. A backend builds one of
// these (gtk/gtk_platform.h for the Linux desktop, fake/fake_platform.h for tests).
#pragma once

#include <functional>

#include "platform/autostart.h"
#include "platform/compositing.h"
#include "platform/displays.h"
#include "platform/keys.h"
#include "platform/pages.h"
#include "platform/shell.h"
#include "platform/tray.h"
#include "platform/windows.h"

namespace zestrel::platform {

// What the desktop session does not allow, for the tray to tell the presenter. All false where
// everything works.
struct SessionLimits {
  bool no_slide_keys = false;      // no route for the phone's slide keys into native programs
  bool no_keyboard_watch = false;  // slide changes typed on the keyboard are not seen
};

// Limits that change while the program runs: a permission the desktop grants after start-up.
class LiveLimits {
 public:
  virtual ~LiveLimits() = default;
  virtual SessionLimits current() const = 0;
  // Called on the main thread after each change (one listener; a later call replaces it).
  virtual void on_change(std::function<void()> listener) = 0;
};

struct Platform {
  Shell& shell;
  Windows& windows;
  Pages& pages;
  Displays& displays;
  Foreground& foreground;
  Tray& tray;
  KeyObserver& key_observer;
  KeyInjector& key_injector;
  Autostart* autostart = nullptr;  // start at login; absent where the backend offers none
  // Whether transparent windows are composited; absent where they always are (Windows, Wayland).
  Compositing* compositing = nullptr;
  SessionLimits limits = {};
  // Where the limits can change after start-up; absent where `limits` holds throughout.
  LiveLimits* live_limits = nullptr;
};

inline SessionLimits current_limits(const Platform& platform) {
  return platform.live_limits ? platform.live_limits->current() : platform.limits;
}

}  // namespace zestrel::platform
