#include "platform/win32/win32_window.h"

#include <shellscalingapi.h>

#include <algorithm>

namespace zestrel::platform::win32 {

namespace {

constexpr wchar_t kWindowClass[] = L"Zestrel.window";

UINT dpi_of_monitor(HMONITOR monitor) {
  using GetDpi = HRESULT(WINAPI*)(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*);
  static const auto get = system_function<GetDpi>(L"shcore.dll", "GetDpiForMonitor");
  UINT x = 96, y = 96;
  if (get && monitor && SUCCEEDED(get(monitor, MDT_EFFECTIVE_DPI, &x, &y))) return x;
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? UINT(dpi) : 96;
}

// The application icon at the sizes the window's monitor scale asks for (GetSystemMetrics answers
// for the scale of the sign-in, which blurs the icons on a monitor of another scale).
void set_app_icons(HINSTANCE instance, HWND hwnd, UINT dpi) {
  using MetricsForDpi = int(WINAPI*)(int, UINT);
  static const auto metrics_for_dpi = system_function<MetricsForDpi>(L"user32.dll", "GetSystemMetricsForDpi");
  for (const auto& [which, metric] : {std::pair{ICON_BIG, SM_CXICON}, std::pair{ICON_SMALL, SM_CXSMICON}}) {
    const int size = metrics_for_dpi ? metrics_for_dpi(metric, dpi) : GetSystemMetrics(metric);
    if (HANDLE icon = LoadImageW(instance, MAKEINTRESOURCEW(kAppIconResource), IMAGE_ICON, size, size, 0)) {
      HANDLE old = reinterpret_cast<HANDLE>(SendMessageW(hwnd, WM_SETICON, which, reinterpret_cast<LPARAM>(icon)));
      if (old && old != icon) DestroyIcon(static_cast<HICON>(old));
    }
  }
}

Status ok_or_last_error(BOOL ok, const char* what) { return ok ? Status() : Status(last_error(what)); }

}  // namespace

struct Win32Windows::Slot {
  Win32Windows* self;
  std::string label;
  bool ignore_cursor = false;
  bool keeps_dpi_size = false;  // follows the system's suggested rectangle on a DPI change
  bool app_icon = false;        // shows the application icon, made again on a DPI change
};

WindowStyles styles_for(const WindowOptions& o) {
  WindowStyles s;
  if (o.decorated) {
    s.style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    if (o.resizable) s.style |= WS_THICKFRAME;
    if (o.maximisable && o.resizable) s.style |= WS_MAXIMIZEBOX;
  } else {
    s.style = WS_POPUP;
  }
  if (o.always_on_top) s.ex_style |= WS_EX_TOPMOST;
  // A transparent window has no redirection bitmap: only what is composed onto it (the page's
  // DirectComposition visual) is seen, with per-pixel alpha.
  if (o.transparent) s.ex_style |= WS_EX_NOREDIRECTIONBITMAP;
  if (!o.taskbar_button) s.ex_style |= WS_EX_TOOLWINDOW;
  if (!o.focusable) s.ex_style |= WS_EX_NOACTIVATE;
  if (o.ignore_cursor_events) s.ex_style |= WS_EX_LAYERED | WS_EX_TRANSPARENT;
  return s;
}

SIZE outer_size_for(std::uint32_t width, std::uint32_t height, UINT dpi, const WindowStyles& styles) {
  RECT r{0, 0, MulDiv(int(width), int(dpi), 96), MulDiv(int(height), int(dpi), 96)};
  using AdjustForDpi = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto adjust = system_function<AdjustForDpi>(L"user32.dll", "AdjustWindowRectExForDpi");
  if (!adjust || !adjust(&r, styles.style, FALSE, styles.ex_style, dpi)) AdjustWindowRectEx(&r, styles.style, FALSE, styles.ex_style);
  return {r.right - r.left, r.bottom - r.top};
}

RECT centred_in_work_area(const RECT& work, SIZE outer) {
  const LONG width = std::min(outer.cx, work.right - work.left);
  const LONG height = std::min(outer.cy, work.bottom - work.top);
  const LONG x = work.left + (work.right - work.left - width) / 2;
  const LONG y = work.top + (work.bottom - work.top - height) / 2;
  return {x, y, x + width, y + height};
}

Result<HWND> Win32Windows::window(const std::string& label) const {
  if (HWND hwnd = backend_.find(label)) return hwnd;
  return not_found("no window labelled " + label);
}

bool Win32Windows::exists(const std::string& label) const { return backend_.find(label) != nullptr; }

Status Win32Windows::create(const WindowOptions& o) {
  if (exists(o.label)) return failed("a window labelled " + o.label + " exists already");
  if (!class_registered_) {
    WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = backend_.instance;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = kWindowClass;
    if (!RegisterClassExW(&wc)) return last_error("the window class cannot be registered");
    class_registered_ = true;
  }
  const WindowStyles styles = styles_for(o);

  // Geometry: logical pixels at the DPI of the monitor the window appears on (the primary one when
  // centred or unplaced).
  POINT anchor{0, 0};
  if (o.position && !o.centred) anchor = {o.position->x, o.position->y};
  HMONITOR monitor = MonitorFromPoint(anchor, o.position && !o.centred ? MONITOR_DEFAULTTONEAREST : MONITOR_DEFAULTTOPRIMARY);
  const UINT dpi = dpi_of_monitor(monitor);
  int x = CW_USEDEFAULT, y = CW_USEDEFAULT, w = CW_USEDEFAULT, h = CW_USEDEFAULT;
  if (o.width && o.height) {
    const SIZE outer = outer_size_for(*o.width, *o.height, dpi, styles);
    w = outer.cx;
    h = outer.cy;
  }
  if (o.centred && w != CW_USEDEFAULT) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(monitor, &info)) {
      const RECT r = centred_in_work_area(info.rcWork, {w, h});
      x = r.left;
      y = r.top;
      w = r.right - r.left;
      h = r.bottom - r.top;
    }
  } else if (o.position) {
    x = MulDiv(o.position->x, int(dpi), 96);
    y = MulDiv(o.position->y, int(dpi), 96);
  }
  if (w == CW_USEDEFAULT && !o.decorated) {
    // A popup has no default size of its own.
    x = y = 0;
    w = h = 1;
  }

  auto* slot = new Slot{this, o.label, o.ignore_cursor_events, o.decorated, o.use_app_icon};
  const std::wstring title = widen(o.title);
  HWND hwnd = CreateWindowExW(styles.ex_style, kWindowClass, title.c_str(), styles.style, x, y, w, h, nullptr, nullptr,
                              backend_.instance, slot);
  if (!hwnd) {
    delete slot;
    return last_error("window " + o.label + " cannot be made");
  }
  if (styles.ex_style & WS_EX_LAYERED) SetLayeredWindowAttributes(hwnd, 0, 255, LWA_ALPHA);
  if (o.use_app_icon) set_app_icons(backend_.instance, hwnd, dpi);
  {
    std::lock_guard lock(backend_.mutex);
    backend_.windows[o.label] = {hwnd, o};
  }
  PageOptions page;
  page.transparent = o.transparent;
  page.focusable = o.focusable && o.focused_at_creation;
  if (auto st = backend_.engine->create_page(o.label, hwnd, o.page, page); !st) {
    DestroyWindow(hwnd);
    return st;
  }
  RECT client{};
  GetClientRect(hwnd, &client);
  backend_.engine->resize(o.label, client);
  if (o.visible) ShowWindow(hwnd, o.focused_at_creation && o.focusable ? SW_SHOW : SW_SHOWNOACTIVATE);
  return {};
}

Status Win32Windows::show(const std::string& label) {
  auto hwnd = window(label);
  if (!hwnd) return hwnd.error();
  // A window that must not take the focus appears without activation.
  const bool no_activate = GetWindowLongPtrW(*hwnd, GWL_EXSTYLE) & WS_EX_NOACTIVATE;
  ShowWindow(*hwnd, no_activate ? SW_SHOWNA : SW_SHOW);
  return {};
}

Status Win32Windows::show_without_activation(const std::string& label) {
  auto hwnd = window(label);
  if (!hwnd) return hwnd.error();
  ShowWindow(*hwnd, SW_SHOWNOACTIVATE);
  return {};
}

Status Win32Windows::hide(const std::string& label) {
  auto hwnd = window(label);
  if (!hwnd) return hwnd.error();
  ShowWindow(*hwnd, SW_HIDE);
  return {};
}

Status Win32Windows::minimise(const std::string& label) {
  auto hwnd = window(label);
  if (!hwnd) return hwnd.error();
  // Minimised without handing the activation to another window.
  ShowWindow(*hwnd, SW_SHOWMINNOACTIVE);
  return {};
}

Status Win32Windows::unminimise(const std::string& label) {
  auto hwnd = window(label);
  if (!hwnd) return hwnd.error();
  if (!IsIconic(*hwnd)) return {};
  const bool no_activate = GetWindowLongPtrW(*hwnd, GWL_EXSTYLE) & WS_EX_NOACTIVATE;
  ShowWindow(*hwnd, no_activate ? SW_SHOWNOACTIVATE : SW_RESTORE);
  return {};
}

Status Win32Windows::focus(const std::string& label) {
  auto hwnd = window(label);
  if (!hwnd) return hwnd.error();
  if (IsIconic(*hwnd)) ShowWindow(*hwnd, SW_RESTORE);
  BringWindowToTop(*hwnd);
  if (!SetForegroundWindow(*hwnd)) return failed("Windows did not let window " + label + " take the foreground");
  SetFocus(*hwnd);
  // The keyboard focus goes on into the page, or its controls would not answer the keyboard.
  backend_.engine->focus(label);
  return {};
}

Result<bool> Win32Windows::is_visible(const std::string& label) {
  auto hwnd = window(label);
  if (!hwnd) return hwnd.error();
  return IsWindowVisible(*hwnd) != FALSE;
}

Result<bool> Win32Windows::is_minimised(const std::string& label) {
  auto hwnd = window(label);
  if (!hwnd) return hwnd.error();
  return IsIconic(*hwnd) != FALSE;
}

Status Win32Windows::request_attention(const std::string& label) {
  auto hwnd = window(label);
  if (!hwnd) return hwnd.error();
  FLASHWINFO flash{sizeof flash, *hwnd, FLASHW_TRAY, 4, 0};
  FlashWindowEx(&flash);
  return {};
}

Status Win32Windows::change_ex_style(const std::string& label, DWORD add, DWORD remove) {
  auto hwnd = window(label);
  if (!hwnd) return hwnd.error();
  SetLastError(0);
  const LONG_PTR before = GetWindowLongPtrW(*hwnd, GWL_EXSTYLE);
  if (!before && GetLastError()) return last_error("the extended style of window " + label + " cannot be read");
  const LONG_PTR after = (before | LONG_PTR(add)) & ~LONG_PTR(remove);
  if (after == before) return {};
  SetLastError(0);
  if (!SetWindowLongPtrW(*hwnd, GWL_EXSTYLE, after) && GetLastError())
    return last_error("the extended style of window " + label + " cannot be set");
  return {};
}

Status Win32Windows::set_focusable(const std::string& label, bool focusable) {
  return focusable ? change_ex_style(label, 0, WS_EX_NOACTIVATE) : change_ex_style(label, WS_EX_NOACTIVATE, 0);
}

Status Win32Windows::set_ignore_cursor_events(const std::string& label, bool ignore) {
  auto hwnd = window(label);
  if (!hwnd) return hwnd.error();
  const DWORD bits = WS_EX_LAYERED | WS_EX_TRANSPARENT;
  if (auto st = ignore ? change_ex_style(label, bits, 0) : change_ex_style(label, 0, bits); !st) return st;
  // A layered window shows nothing until its attributes are set; alpha 255 keeps the page as it is.
  if (ignore && !SetLayeredWindowAttributes(*hwnd, 0, 255, LWA_ALPHA))
    return last_error("window " + label + " cannot be made layered");
  if (auto* slot = reinterpret_cast<Slot*>(GetWindowLongPtrW(*hwnd, GWLP_USERDATA))) slot->ignore_cursor = ignore;
  return {};
}

Status Win32Windows::make_tool_window(const std::string& label) {
  // One read-modify-write that adds both bits and removes none.
  return change_ex_style(label, WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, 0);
}

Status Win32Windows::place_topmost(const std::string& label, const Rect& r) {
  auto hwnd = window(label);
  if (!hwnd) return hwnd.error();
  return ok_or_last_error(SetWindowPos(*hwnd, HWND_TOPMOST, r.x, r.y, int(r.width), int(r.height), SWP_NOACTIVATE),
                          "window cannot be placed");
}

Status Win32Windows::raise_topmost(const std::string& label) {
  auto hwnd = window(label);
  if (!hwnd) return hwnd.error();
  return ok_or_last_error(SetWindowPos(*hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE),
                          "window cannot be raised");
}

Status Win32Windows::close(const std::string& label) {
  auto hwnd = window(label);
  if (!hwnd) return hwnd.error();
  // No WM_CLOSE, so no close request; WM_NCDESTROY closes the page and forgets the window.
  return ok_or_last_error(DestroyWindow(*hwnd), "window cannot be closed");
}

LRESULT CALLBACK Win32Windows::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* slot = window_owner<Slot>(hwnd, msg, lp);
  if (!slot) return DefWindowProcW(hwnd, msg, wp, lp);
  Win32Windows& self = *slot->self;
  PageEngine& engine = *self.backend_.engine;
  switch (msg) {
    case WM_NCHITTEST:
      if (slot->ignore_cursor) return HTTRANSPARENT;
      break;
    case WM_MOUSEACTIVATE:
      // Showing a WS_EX_NOACTIVATE window never activates it; a click on it must not either.
      if (GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_NOACTIVATE) return MA_NOACTIVATE;
      break;
    case WM_CLOSE:
      if (self.handler_ && self.handler_({slot->label, WindowEventKind::CloseRequested}) == WindowEventAnswer::Cancel)
        return 0;
      break;
    case WM_SIZE: {
      RECT client{};
      GetClientRect(hwnd, &client);
      if (wp != SIZE_MINIMIZED) engine.resize(slot->label, client);
      engine.set_visible(slot->label, wp != SIZE_MINIMIZED && IsWindowVisible(hwnd));
      break;
    }
    case WM_SHOWWINDOW:
      engine.set_visible(slot->label, wp != FALSE && !IsIconic(hwnd));
      break;
    case WM_MOVE:
      engine.moved(slot->label);
      break;
    case WM_SETFOCUS:
      engine.focus(slot->label);
      break;
    case WM_DPICHANGED:
      engine.scale_changed(slot->label, HIWORD(wp));
      if (slot->app_icon) set_app_icons(self.backend_.instance, hwnd, HIWORD(wp));
      // A framed window keeps its logical size on the new monitor; the overlay is placed by the host
      // on physical pixels and keeps its rectangle.
      if (slot->keeps_dpi_size) {
        const auto* r = reinterpret_cast<const RECT*>(lp);
        SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return 0;
    case WM_NCDESTROY: {
      engine.destroy(slot->label);
      {
        std::lock_guard lock(self.backend_.mutex);
        auto it = self.backend_.windows.find(slot->label);
        if (it != self.backend_.windows.end() && it->second.hwnd == hwnd) self.backend_.windows.erase(it);
      }
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      delete slot;
      return DefWindowProcW(hwnd, msg, wp, lp);
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace zestrel::platform::win32
