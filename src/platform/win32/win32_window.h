// Top-level windows on Win32, each hosting one page through the page engine.
#pragma once

#include "platform/win32/win32_backend.h"
#include "platform/windows.h"

namespace zestrel::platform::win32 {

// Window styles for a set of window options, as the window is created (before the host adds
// anything). Exposed for tests.
struct WindowStyles {
  DWORD style = 0;
  DWORD ex_style = 0;
};
WindowStyles styles_for(const WindowOptions& options);

// Logical client size to the outer window size in physical pixels at a DPI (96 = 100 %).
SIZE outer_size_for(std::uint32_t width, std::uint32_t height, UINT dpi, const WindowStyles& styles);

// A window of outer size `outer` centred in a monitor's work area, moved and, where it is larger,
// shrunk so that it lies wholly inside it: Windows itself does not keep a new window on the screen
// (380 × 700 logical pixels and a frame are taller than a 1080p screen at 150 %).
RECT centred_in_work_area(const RECT& work, SIZE outer);

class Win32Windows final : public Windows {
 public:
  explicit Win32Windows(Win32Backend& backend) : backend_(backend) {}

  Status create(const WindowOptions& options) override;
  bool exists(const std::string& label) const override;
  Status show(const std::string& label) override;
  Status show_without_activation(const std::string& label) override;
  Status hide(const std::string& label) override;
  Status minimise(const std::string& label) override;
  Status unminimise(const std::string& label) override;
  Status focus(const std::string& label) override;
  Result<bool> is_visible(const std::string& label) override;
  Result<bool> is_minimised(const std::string& label) override;
  Status request_attention(const std::string& label) override;
  Status set_focusable(const std::string& label, bool focusable) override;
  Status set_ignore_cursor_events(const std::string& label, bool ignore) override;
  Status make_tool_window(const std::string& label) override;
  Status place_topmost(const std::string& label, const Rect& rect) override;
  Status raise_topmost(const std::string& label) override;
  Status close(const std::string& label) override;
  void set_event_handler(EventHandler handler) override { handler_ = std::move(handler); }

  // The native handle of a window, or null (tests and tools in this tree).
  HWND handle(const std::string& label) const { return backend_.find(label); }

 private:
  struct Slot;  // per-window data behind GWLP_USERDATA
  static LRESULT CALLBACK window_proc(HWND, UINT, WPARAM, LPARAM);
  Result<HWND> window(const std::string& label) const;
  Status change_ex_style(const std::string& label, DWORD add, DWORD remove);

  Win32Backend& backend_;
  EventHandler handler_;
  bool class_registered_ = false;
};

}  // namespace zestrel::platform::win32
