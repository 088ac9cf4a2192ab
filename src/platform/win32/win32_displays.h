// Monitors and the foreground window on Win32. The process is per-monitor (v2) DPI aware, so every
// rectangle here is in physical pixels.
#pragma once

#include <string>

#include "platform/displays.h"

namespace zestrel::platform::win32 {

// What a foreground window's class says about it: the taskbar and the desktop ("Shell_TrayWnd",
// "Progman", "WorkerW") are part of the desktop shell; PowerPoint's presenter view ("PodiumParent")
// shows its slides in a separate window of class kSlideshowClass.
struct ForegroundClass {
  bool desktop_shell = false;
  bool presenter_view = false;
};
ForegroundClass classify_foreground(const std::string& class_name);
inline constexpr wchar_t kSlideshowClass[] = L"screenClass";

class Win32Displays final : public Displays {
 public:
  Result<std::vector<Monitor>> monitors() override;
  Result<std::optional<Monitor>> primary_monitor() override;
};

class Win32Foreground final : public Foreground {
 public:
  Result<std::optional<ForegroundWindow>> foreground_window() override;
  Result<std::optional<Rect>> presenter_slideshow_window() override;
};

}  // namespace zestrel::platform::win32
