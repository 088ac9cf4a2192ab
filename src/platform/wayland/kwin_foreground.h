// The active window on KDE Plasma (KWin 5.27): a small KWin script, loaded over D-Bus
// (org.kde.kwin.Scripting), reports the active window to this program over D-Bus whenever it
// changes, moves or goes full screen. KWin tells no program this otherwise.
//
// The script calls back the connection that loaded it (its unique bus name), and only calls from
// the owner of org.kde.KWin count. Plasma 6 changed the scripting interface: there loading fails
// and the foreground stays unknown (the tray's manual choice).
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/displays.h"
#include "platform/wayland/wayland_outputs.h"

typedef struct _GDBusConnection GDBusConnection;

namespace zestrel::platform::wayland {

// One report of the script: {"class":..,"pid":..,"fullScreen":..,"x":..,"y":..,"width":..,"height":..}
// with the rectangle in the layout's logical pixels, or {} for no active window.
struct KWinWindow {
  std::string class_name;
  int pid = 0;
  bool full_screen = false;
  Rect rect;  // logical pixels
};
std::optional<KWinWindow> parse_kwin_report(const std::string& json_text);

// The window in the monitors' terms (wayland_outputs.h): a full-screen window is the monitor of
// the output its centre is on; any other is placed in that output by the output's scale.
ForegroundWindow kwin_window_in_monitors(const KWinWindow& window, int own_pid, const std::vector<OutputInfo>& outputs);

// The script's text, calling back the bus name given.
std::string kwin_script_text(const std::string& our_bus_name);

class KWinForeground final : public Foreground {
 public:
  // Loads and runs the script in the session's KWin. Main thread.
  explicit KWinForeground(GDBusConnection* bus);
  ~KWinForeground() override;
  KWinForeground(const KWinForeground&) = delete;
  KWinForeground& operator=(const KWinForeground&) = delete;

  // Whether the script runs in KWin.
  bool available() const { return running_; }

  Result<std::optional<ForegroundWindow>> foreground_window() override;
  Result<std::optional<Rect>> presenter_slideshow_window() override;

  // A report as the script sends it, from the sender given (main thread).
  void take_report(const std::string& sender, const std::string& json_text);

 private:
  GDBusConnection* bus_ = nullptr;
  unsigned registration_ = 0;
  std::string kwin_owner_;
  std::string script_file_;
  bool running_ = false;
  mutable std::mutex mutex_;
  std::optional<KWinWindow> active_;
};

}  // namespace zestrel::platform::wayland
