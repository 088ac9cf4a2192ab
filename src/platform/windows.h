// Top-level windows, each holding one webview page. Windows are named by their label; every
// operation on a label that names no window fails with ErrorKind::NotFound.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/geometry.h"
#include "platform/result.h"

namespace zestrel::platform {

struct WindowOptions {
  std::string label;  // identity of the window for every later call and for events
  std::string page;   // path of a page built into the executable, e.g. "pairing.html"
  std::string title;
  // Client size at creation in logical pixels; absent keeps the window system's default.
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<Rect> position;         // logical pixels; ignored when centred
  bool centred = false;                 // centred on the primary monitor
  bool decorated = true;                // frame and title bar
  bool resizable = true;
  bool maximisable = true;
  bool visible = true;                  // shown at creation
  bool transparent = false;             // window and page background
  bool always_on_top = false;
  bool taskbar_button = true;           // also decides the pager / task switcher entry
  bool focused_at_creation = true;      // window and webview take the focus when first shown
  bool shadow = true;
  bool ignore_cursor_events = false;    // clicks and movement fall through to the windows below
  bool focusable = true;                // false: never activated, neither by showing nor by clicking
  bool use_app_icon = false;            // the application icon as the window icon
};

enum class WindowEventKind { CloseRequested };

struct WindowEvent {
  std::string label;
  WindowEventKind kind = WindowEventKind::CloseRequested;
};

enum class WindowEventAnswer { Proceed, Cancel };

class Windows {
 public:
  virtual ~Windows() = default;

  // All of these run on the main thread unless said otherwise.
  virtual Status create(const WindowOptions& options) = 0;
  virtual bool exists(const std::string& label) const = 0;

  virtual Status show(const std::string& label) = 0;                   // the window system's usual show (activates)
  virtual Status show_without_activation(const std::string& label) = 0;  // maps it and leaves the focus where it is
  virtual Status hide(const std::string& label) = 0;
  virtual Status minimise(const std::string& label) = 0;
  virtual Status unminimise(const std::string& label) = 0;
  virtual Status focus(const std::string& label) = 0;  // raises it and gives it the keyboard focus
  virtual Result<bool> is_visible(const std::string& label) = 0;
  virtual Result<bool> is_minimised(const std::string& label) = 0;
  // Informational attention request: the taskbar entry is flagged, the window is not raised.
  virtual Status request_attention(const std::string& label) = 0;
  virtual Status set_focusable(const std::string& label, bool focusable) = 0;
  virtual Status set_ignore_cursor_events(const std::string& label, bool ignore) = 0;
  // Keeps the window out of the taskbar and task switcher and makes it never activate.
  virtual Status make_tool_window(const std::string& label) = 0;

  // Places the window on a rectangle of physical pixels at the top of the always-on-top band,
  // without activating it. Callable from any thread: a backend whose window system is bound to
  // the main thread queues the work there and answers at once (so a later error is dropped).
  virtual Status place_topmost(const std::string& label, const Rect& rect) = 0;
  // Lifts the window back to the top of the always-on-top band; position and size unchanged.
  // Callable from any thread, as place_topmost.
  virtual Status raise_topmost(const std::string& label) = 0;

  // Destroys the window and the page in it without offering a close request (a clean quit).
  virtual Status close(const std::string& label) = 0;

  // Offered every window event on the main thread; Cancel stops the window system's default
  // action (for a close request: the window stays).
  using EventHandler = std::function<WindowEventAnswer(const WindowEvent&)>;
  virtual void set_event_handler(EventHandler handler) = 0;
};

}  // namespace zestrel::platform
