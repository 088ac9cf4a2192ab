#include "platform/win32/win32_displays.h"

#include "platform/win32/win32_util.h"

namespace zestrel::platform::win32 {

ForegroundClass classify_foreground(const std::string& cls) {
  ForegroundClass out;
  out.desktop_shell = cls == "Shell_TrayWnd" || cls == "Progman" || cls == "WorkerW";
  out.presenter_view = cls == "PodiumParent";
  return out;
}

Result<std::vector<Monitor>> Win32Displays::monitors() {
  std::vector<Monitor> list;
  auto each = [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
    auto& out = *reinterpret_cast<std::vector<Monitor>*>(data);
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(monitor, &info)) return TRUE;
    const RECT& r = info.rcMonitor;
    out.push_back({narrow(info.szDevice), r.left, r.top, std::uint32_t(r.right - r.left), std::uint32_t(r.bottom - r.top),
                   (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
    return TRUE;
  };
  if (!EnumDisplayMonitors(nullptr, nullptr, each, reinterpret_cast<LPARAM>(&list)))
    return last_error("the monitors cannot be listed");
  return list;
}

Result<std::optional<Monitor>> Win32Displays::primary_monitor() {
  auto list = monitors();
  if (!list) return list.error();
  for (const auto& m : *list)
    if (m.primary) return std::optional<Monitor>(m);
  return std::optional<Monitor>();
}

Result<std::optional<ForegroundWindow>> Win32Foreground::foreground_window() {
  HWND hwnd = GetForegroundWindow();
  if (!hwnd) return std::optional<ForegroundWindow>();
  ForegroundWindow out;
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  out.own_process = pid == GetCurrentProcessId();
  out.maximised = IsZoomed(hwnd) != FALSE;
  RECT r{};
  if (!GetWindowRect(hwnd, &r)) return last_error("the foreground window's rectangle cannot be read");
  out.x = r.left;
  out.y = r.top;
  out.width = r.right - r.left;
  out.height = r.bottom - r.top;
  wchar_t cls[128];
  const int n = GetClassNameW(hwnd, cls, 128);
  out.class_name = narrow(std::wstring_view(cls, n > 0 ? std::size_t(n) : 0));
  const ForegroundClass kind = classify_foreground(out.class_name);
  out.desktop_shell = kind.desktop_shell;
  out.presenter_view = kind.presenter_view;
  return std::optional<ForegroundWindow>(std::move(out));
}

Result<std::optional<Rect>> Win32Foreground::presenter_slideshow_window() {
  HWND show = FindWindowW(kSlideshowClass, nullptr);
  RECT r{};
  if (!show || !IsWindowVisible(show) || !GetWindowRect(show, &r)) return std::optional<Rect>();
  return std::optional<Rect>(Rect{r.left, r.top, std::uint32_t(r.right - r.left), std::uint32_t(r.bottom - r.top)});
}

}  // namespace zestrel::platform::win32
