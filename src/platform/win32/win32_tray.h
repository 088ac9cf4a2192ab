// The notification-area icon and its menu on Win32 (Shell_NotifyIconW, NOTIFYICON_VERSION_4).
#pragma once

#include <map>

#include "platform/tray.h"
#include "platform/win32/win32_backend.h"

#include <shellapi.h>

namespace zestrel::platform::win32 {

// An icon of the small-icon size made from PNG bytes; null when they do not decode.
HICON icon_from_png(const std::vector<std::uint8_t>& png, int size);

// A popup menu for a menu model; the command identifier of an item is 1 + its position in `ids`.
HMENU build_menu(const Menu& menu, std::vector<std::string>& ids);

class Win32Tray final : public Tray {
 public:
  explicit Win32Tray(Win32Backend& backend) : backend_(backend) {}
  ~Win32Tray() override;

  Status create(const TrayIconSpec& spec, TrayHandlers handlers) override;
  bool exists(const std::string& id) const override { return icons_.count(id) != 0; }
  Status set_image(const std::string& id, const std::vector<std::uint8_t>& png) override;
  Status set_tooltip(const std::string& id, const std::string& tooltip) override;
  Status set_menu(const std::string& id, const Menu& menu) override;
  Status remove(const std::string& id) override;
  // A notification from the icons (a balloon, or a toast on Windows 10 and later); false when no
  // icon is on the taskbar to give it.
  bool show_notice(const std::string& title, const std::string& text);

  // The message the taskbar sends the tray's window for icon events (NOTIFYICON_VERSION_4: wParam
  // the anchor point, lParam the event and the icon's number), and the icon's number.
  static constexpr UINT kCallbackMessage = WM_APP + 2;
  HWND window() const { return window_; }
  UINT icon_number(const std::string& id) const {
    auto it = icons_.find(id);
    return it == icons_.end() ? 0 : it->second.uid;
  }

  // Whether the taskbar holds the icon: at sign-in Explorer may not be ready to take it yet, and
  // the icon is then added when the taskbar announces itself (TaskbarCreated).
  bool shown(const std::string& id) const {
    auto it = icons_.find(id);
    return it != icons_.end() && it->second.added;
  }

  // What Shell_NotifyIconW is called through (tests in this tree stand in for the taskbar).
  using NotifyFunction = BOOL (*)(DWORD message, PNOTIFYICONDATAW data);
  void set_notify_function(NotifyFunction notify) { notify_function_ = notify; }

  // What the icon currently shows (tests and tools in this tree); null when there is none.
  const TrayIconSpec* spec(const std::string& id) const {
    auto it = icons_.find(id);
    return it == icons_.end() ? nullptr : &it->second.spec;
  }

 private:
  struct Icon {
    UINT uid = 0;
    TrayIconSpec spec;
    TrayHandlers handlers;
    HICON icon = nullptr;
    bool added = false;  // the taskbar has it
  };
  static LRESULT CALLBACK window_proc(HWND, UINT, WPARAM, LPARAM);
  Status ensure_window();
  BOOL notify(DWORD message, const Icon& icon, UINT flags) const;
  // Hands the icon to the taskbar; false while the taskbar does not take it.
  bool add(Icon& icon);
  // The small-icon size at the DPI of the taskbar's monitor (the system DPI is fixed at sign-in).
  int icon_size() const;
  // Adds every icon the taskbar does not hold; retries later while one is still missing.
  void re_add_all();
  static constexpr UINT_PTR kRetryTimer = 1;
  static constexpr UINT kRetryMs = 3000;
  Icon* find(const std::string& id);
  Icon* find(UINT uid);
  void open_menu(Icon& icon, POINT at);

  Win32Backend& backend_;
  HWND window_ = nullptr;
  UINT taskbar_created_ = 0;
  UINT next_uid_ = 1;
  std::map<std::string, Icon> icons_;
  NotifyFunction notify_function_ = nullptr;
};

}  // namespace zestrel::platform::win32
