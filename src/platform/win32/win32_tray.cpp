#include "platform/win32/win32_tray.h"

#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>

namespace zestrel::platform::win32 {

namespace {

constexpr wchar_t kTrayClass[] = L"Zestrel.tray";
constexpr UINT kTrayCallback = Win32Tray::kCallbackMessage;

}  // namespace

HICON icon_from_png(const std::vector<std::uint8_t>& png, int size) {
  if (png.empty()) return nullptr;
  return CreateIconFromResourceEx(const_cast<PBYTE>(png.data()), DWORD(png.size()), TRUE, 0x00030000, size, size,
                                  LR_DEFAULTCOLOR);
}

HMENU build_menu(const Menu& menu, std::vector<std::string>& ids) {
  HMENU out = CreatePopupMenu();
  if (!out) return nullptr;
  for (const auto& item : menu) {
    const std::wstring text = widen(item.text);
    const UINT enabled = item.enabled ? MF_ENABLED : MF_GRAYED;
    switch (item.kind) {
      case MenuItem::Kind::Item:
      case MenuItem::Kind::Check:
        ids.push_back(item.id);
        AppendMenuW(out, MF_STRING | enabled | (item.checked && item.kind == MenuItem::Kind::Check ? MF_CHECKED : 0),
                    ids.size(), text.c_str());
        break;
      case MenuItem::Kind::Submenu:
        if (HMENU sub = build_menu(item.children, ids))
          AppendMenuW(out, MF_POPUP | MF_STRING | enabled, reinterpret_cast<UINT_PTR>(sub), text.c_str());
        break;
      case MenuItem::Kind::Separator:
        AppendMenuW(out, MF_SEPARATOR, 0, nullptr);
        break;
    }
  }
  return out;
}

Win32Tray::~Win32Tray() {
  for (auto& [id, icon] : icons_) {
    if (icon.added) notify(NIM_DELETE, icon, 0);
    if (icon.icon) DestroyIcon(icon.icon);
  }
}

Status Win32Tray::ensure_window() {
  if (window_) return {};
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = backend_.instance;
  wc.lpszClassName = kTrayClass;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return last_error("the tray's window class cannot be registered");
  // A hidden top-level window (not message-only): only those hear that the taskbar was restarted.
  window_ = CreateWindowExW(WS_EX_TOOLWINDOW, kTrayClass, L"Zestrel tray", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                            backend_.instance, this);
  if (!window_) return last_error("the tray's window cannot be made");
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  // Windows holds back broadcasts from a more privileged sender unless they are let through (an
  // elevated Zestrel would otherwise never hear a restarted Explorer).
  ChangeWindowMessageFilterEx(window_, taskbar_created_, MSGFLT_ALLOW, nullptr);
  return {};
}

BOOL Win32Tray::notify(DWORD message, const Icon& icon, UINT flags) const {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = icon.uid;
  data.uFlags = flags;
  data.uCallbackMessage = kTrayCallback;
  data.hIcon = icon.icon;
  const std::wstring tip = widen(icon.spec.tooltip).substr(0, std::size(data.szTip) - 1);
  std::copy(tip.begin(), tip.end(), data.szTip);
  data.uVersion = NOTIFYICON_VERSION_4;
  return notify_function_ ? notify_function_(message, &data) : Shell_NotifyIconW(message, &data);
}

bool Win32Tray::add(Icon& icon) {
  // After a timed-out add the taskbar may hold the icon after all: then it only needs updating.
  icon.added = notify(NIM_ADD, icon, NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP) ||
               notify(NIM_MODIFY, icon, NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
  if (icon.added) notify(NIM_SETVERSION, icon, 0);
  return icon.added;
}

int Win32Tray::icon_size() const {
  // The taskbar's own DPI, read now: GetSystemMetrics answers for the DPI of the sign-in.
  using DpiForWindow = UINT(WINAPI*)(HWND);
  using MetricsForDpi = int(WINAPI*)(int, UINT);
  static const auto dpi_for_window = system_function<DpiForWindow>(L"user32.dll", "GetDpiForWindow");
  static const auto metrics_for_dpi = system_function<MetricsForDpi>(L"user32.dll", "GetSystemMetricsForDpi");
  HWND taskbar = FindWindowW(L"Shell_TrayWnd", nullptr);
  const UINT dpi = dpi_for_window ? dpi_for_window(taskbar ? taskbar : window_) : 0;
  const int size = dpi && metrics_for_dpi ? metrics_for_dpi(SM_CXSMICON, dpi) : 0;
  return size > 0 ? size : GetSystemMetrics(SM_CXSMICON);
}

Win32Tray::Icon* Win32Tray::find(const std::string& id) {
  auto it = icons_.find(id);
  return it == icons_.end() ? nullptr : &it->second;
}

Win32Tray::Icon* Win32Tray::find(UINT uid) {
  for (auto& [id, icon] : icons_)
    if (icon.uid == uid) return &icon;
  return nullptr;
}

Status Win32Tray::create(const TrayIconSpec& spec, TrayHandlers handlers) {
  if (exists(spec.id)) return failed("a tray icon " + spec.id + " exists already");
  if (auto st = ensure_window(); !st) return st;
  Icon icon{next_uid_++, spec, std::move(handlers), icon_from_png(spec.png, icon_size())};
  if (!icon.icon) return last_error("the tray image of " + spec.id + " does not decode");
  // A taskbar that is not ready yet (Explorer still starting at sign-in) is no reason to fail: the
  // icon is added when the taskbar announces itself, or by the retry timer.
  if (!add(icon)) SetTimer(window_, kRetryTimer, kRetryMs, nullptr);
  icons_.emplace(spec.id, std::move(icon));
  return {};
}

Status Win32Tray::set_image(const std::string& id, const std::vector<std::uint8_t>& png) {
  Icon* icon = find(id);
  if (!icon) return not_found("no tray icon " + id);
  HICON fresh = icon_from_png(png, icon_size());
  if (!fresh) return last_error("the tray image does not decode");
  HICON old = icon->icon;
  icon->icon = fresh;
  icon->spec.png = png;
  const BOOL ok = !icon->added || notify(NIM_MODIFY, *icon, NIF_ICON);
  if (old) DestroyIcon(old);
  return ok ? Status() : Status(failed("the tray image cannot be set"));
}

Status Win32Tray::set_tooltip(const std::string& id, const std::string& tooltip) {
  Icon* icon = find(id);
  if (!icon) return not_found("no tray icon " + id);
  icon->spec.tooltip = tooltip;
  if (!icon->added) return {};  // it goes with the icon when the taskbar takes it
  return notify(NIM_MODIFY, *icon, NIF_TIP | NIF_SHOWTIP) ? Status() : Status(failed("the tooltip cannot be set"));
}

Status Win32Tray::set_menu(const std::string& id, const Menu& menu) {
  Icon* icon = find(id);
  if (!icon) return not_found("no tray icon " + id);
  icon->spec.menu = menu;  // built into a native menu each time it opens
  return {};
}

Status Win32Tray::remove(const std::string& id) {
  auto it = icons_.find(id);
  if (it == icons_.end()) return not_found("no tray icon " + id);
  Icon& icon = it->second;
  const bool deleted = !icon.added || notify(NIM_DELETE, icon, 0);
  if (icon.icon) DestroyIcon(icon.icon);
  icons_.erase(it);
  return deleted ? Status() : Status(failed("the tray icon " + id + " cannot be removed"));
}

bool Win32Tray::show_notice(const std::string& title, const std::string& text) {
  for (auto& [id, icon] : icons_) {
    if (!icon.added) continue;
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = icon.uid;
    data.uFlags = NIF_INFO;
    data.dwInfoFlags = NIIF_WARNING;
    const std::wstring t = widen(title).substr(0, std::size(data.szInfoTitle) - 1);
    const std::wstring x = widen(text).substr(0, std::size(data.szInfo) - 1);
    std::copy(t.begin(), t.end(), data.szInfoTitle);
    std::copy(x.begin(), x.end(), data.szInfo);
    return notify_function_ ? notify_function_(NIM_MODIFY, &data) : Shell_NotifyIconW(NIM_MODIFY, &data);
  }
  return false;
}

void Win32Tray::re_add_all() {
  bool missing = false;
  for (auto& [id, icon] : icons_) {
    // A new taskbar may sit on a monitor of another scale: the image is made again at its size.
    if (HICON fresh = icon_from_png(icon.spec.png, icon_size())) {
      if (icon.icon) DestroyIcon(icon.icon);
      icon.icon = fresh;
    }
    if (!add(icon)) missing = true;
  }
  if (missing) SetTimer(window_, kRetryTimer, kRetryMs, nullptr);
  else KillTimer(window_, kRetryTimer);
}

void Win32Tray::open_menu(Icon& icon, POINT at) {
  std::vector<std::string> ids;
  HMENU menu = build_menu(icon.spec.menu, ids);
  if (!menu) return;
  // The menu closes when the user clicks elsewhere only if its owner is the foreground window.
  SetForegroundWindow(window_);
  const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  const UINT chosen = UINT(TrackPopupMenuEx(menu, align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY,
                                            at.x, at.y, window_, nullptr));
  PostMessageW(window_, WM_NULL, 0, 0);
  DestroyMenu(menu);
  const std::string tray_id = icon.spec.id;
  auto on_menu = icon.handlers.on_menu;  // the handler may change this icon
  if (chosen >= 1 && chosen <= ids.size() && on_menu) on_menu(tray_id, ids[chosen - 1]);
}

LRESULT CALLBACK Win32Tray::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = window_owner<Win32Tray>(hwnd, msg, lp);
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  if (msg == kTrayCallback) {
    Icon* icon = self->find(UINT(HIWORD(lp)));
    if (!icon) return 0;
    switch (LOWORD(lp)) {
      case WM_LBUTTONUP:
      // Enter or Space on the icon, after Win+B and the arrow keys: as a left click.
      case NIN_KEYSELECT:
        if (icon->spec.menu_on_left_click) {
          self->open_menu(*icon, {GET_X_LPARAM(wp), GET_Y_LPARAM(wp)});
        } else if (icon->handlers.on_left_click) {
          auto on_left_click = icon->handlers.on_left_click;
          on_left_click(icon->spec.id);
        }
        break;
      // Version 4 reports a right click as WM_RBUTTONUP and then WM_CONTEXTMENU (also for the
      // keyboard's menu key): the menu opens on the latter only, or it would open twice.
      case WM_CONTEXTMENU:
        self->open_menu(*icon, {GET_X_LPARAM(wp), GET_Y_LPARAM(wp)});
        break;
      default:
        break;
    }
    return 0;
  }
  if (msg == self->taskbar_created_ && msg != 0) {
    // The taskbar came up (Explorer started after us, or restarted, or its scale changed): it knows
    // none of our icons.
    for (auto& [id, icon] : self->icons_) icon.added = false;
    self->re_add_all();
    return 0;
  }
  if (msg == WM_TIMER && wp == kRetryTimer) {
    self->re_add_all();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace zestrel::platform::win32
