// State the Win32 backend's concerns share. Private to the backend and to tools built in this tree.
#pragma once

#include "platform/win32/win32_util.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/win32/page_engine.h"
#include "platform/windows.h"

namespace zestrel::platform::win32 {

// Resource identifier of the application icon in the executable (zestrel.rc).
inline constexpr int kAppIconResource = 1;

struct Win32Backend {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  std::unique_ptr<PageEngine> engine;

  // Top-level windows by label. Written on the main thread; read from any thread (the display
  // watcher places the overlay from its own thread).
  struct Entry {
    HWND hwnd = nullptr;
    WindowOptions options;
  };
  HWND find(const std::string& label) const {
    std::lock_guard lock(mutex);
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.hwnd;
  }
  mutable std::mutex mutex;
  std::map<std::string, Entry> windows;
};

}  // namespace zestrel::platform::win32
