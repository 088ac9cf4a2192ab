// Monitors and the foreground window of other programs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"
#include "platform/result.h"

namespace zestrel::platform {

// The foreground (active) top-level window as the window system reports it.
struct ForegroundWindow {
  std::string class_name;
  std::int32_t x = 0;  // outer rectangle, frame included, physical pixels
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool own_process = false;  // belongs to this process
  // Part of the desktop shell rather than a program: the desktop background or a panel/taskbar
  // (X11: _NET_WM_WINDOW_TYPE_DESKTOP or _DOCK; Windows: the classes of the taskbar and the desktop).
  bool desktop_shell = false;
  // A presentation program's presenter view, whose slides are shown by a separate top-level window
  // (see Foreground::presenter_slideshow_window).
  bool presenter_view = false;
  // Maximised: it fills a work area, not a screen, whatever its rectangle says (on a monitor without
  // a taskbar a maximised window's rectangle, invisible borders included, covers the whole monitor).
  bool maximised = false;
};

class Displays {
 public:
  virtual ~Displays() = default;

  // Thread-safe: callable from any thread (the display watcher asks from its own thread).
  virtual Result<std::vector<Monitor>> monitors() = 0;
  // The primary monitor; absent when the window system names none.
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;
};

class Foreground {
 public:
  virtual ~Foreground() = default;

  // Thread-safe. Absent when no window is active.
  virtual Result<std::optional<ForegroundWindow>> foreground_window() = 0;
  // Outer rectangle of the visible slideshow window that a presenter view goes with; absent when
  // there is none.
  virtual Result<std::optional<Rect>> presenter_slideshow_window() = 0;
};

}  // namespace zestrel::platform
