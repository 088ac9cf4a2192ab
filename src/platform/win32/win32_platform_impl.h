// Private to the Win32 backend and to tools built in this tree (the test twin): the backend's
// concerns and their shared state.
#pragma once

#include "platform/win32/win32_backend.h"
#include "platform/win32/win32_displays.h"
#include "platform/win32/win32_inject.h"
#include "platform/win32/win32_keys.h"
#include "platform/win32/win32_pages.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_shell.h"
#include "platform/win32/win32_tray.h"
#include "platform/win32/win32_window.h"

namespace zestrel::platform::win32 {

struct Win32Platform::Impl {
  Win32Backend backend;
  Win32Shell shell{backend};
  Win32Windows windows{backend};
  Win32Pages pages{backend, shell};
  Win32Displays displays;
  Win32Foreground foreground;
  Win32Tray tray{backend};
  Win32KeyObserver key_observer;
  Win32KeyInjector key_injector;
};

}  // namespace zestrel::platform::win32
