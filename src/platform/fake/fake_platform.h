// The in-memory backend: a full peer of the real ones, always built. It records what it is told
// in one ordered log (FakeLog) and lets tests inject the user's and the system's side: close
// requests, second launches, page messages, tray clicks, keys, monitor and foreground changes,
// and failures of any named operation.
#pragma once

#include "platform/fake/fake_autostart.h"
#include "platform/fake/fake_compositing.h"
#include "platform/fake/fake_displays.h"
#include "platform/fake/fake_keys.h"
#include "platform/fake/fake_log.h"
#include "platform/fake/fake_pages.h"
#include "platform/fake/fake_shell.h"
#include "platform/fake/fake_tray.h"
#include "platform/fake/fake_windows.h"
#include "platform/platform.h"

namespace zestrel::platform::fake {

struct FakePlatform {
  FakeLog log;
  FakeShell shell{log};
  FakeWindows windows{log};
  FakePages pages{log, windows};
  FakeDisplays displays{log};
  FakeForeground foreground{log};
  FakeTray tray{log};
  FakeKeyObserver key_observer{log};
  FakeKeyInjector key_injector{log};
  FakeAutostart autostart{log};
  FakeCompositing compositing{log};

  Platform platform() {
    return {shell, windows, pages, displays, foreground, tray, key_observer, key_injector, &autostart, &compositing};
  }
};

}  // namespace zestrel::platform::fake
