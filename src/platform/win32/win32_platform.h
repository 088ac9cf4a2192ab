// The Windows backend: Win32 windows, tray and keys, with pages shown by the page engine the
// program links (page_engine.h). Its state stays private; this header carries no Windows type.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/assets.h"
#include "platform/platform.h"

namespace zestrel::platform::win32 {

// The tray notice when the program that gets the slide keys runs as administrator (Windows then
// drops them without telling).
extern const char* const kElevatedForegroundNotice;

struct Win32PlatformConfig {
  std::string app_id;  // keys the per-user data folder (%LOCALAPPDATA%\<app_id>)
  AssetLookup pages;   // handed to the page engine
  std::function<void(const std::string&)> log;  // the program's log; the engine writes what it recovered from
};

class Win32Platform {
 public:
  explicit Win32Platform(Win32PlatformConfig config);
  ~Win32Platform();
  Win32Platform(const Win32Platform&) = delete;
  Win32Platform& operator=(const Win32Platform&) = delete;

  Platform platform();

  // The backend's private parts (win32_platform_impl.h), for tools built in this tree.
  struct Impl;
  Impl& internals();

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zestrel::platform::win32
