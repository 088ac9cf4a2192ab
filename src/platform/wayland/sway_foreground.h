// The focused window through sway's IPC (the socket in SWAYSOCK): which window has the focus, its
// rectangle and its output. Other compositors tell no program this; there the foreground is
// unknown and the presenter picks the display from the tray.
#pragma once

#include <optional>
#include <string>

#include "platform/displays.h"
#include "platform/wayland/wayland_outputs.h"

namespace zestrel::platform::wayland {

// The focused window in a sway tree (the JSON text of GET_TREE), its rectangle in the monitors'
// terms (wayland_outputs.h): a full-screen window is its output's monitor; any other window is
// placed in its output by the output's scale. Absent when nothing is focused or the text is not
// a tree. own_pid marks this program's windows.
// A focused window that is not full screen while another window of its program is (a presentation
// program's presenter view beside its slideshow) counts as a presenter view.
std::optional<ForegroundWindow> focused_in_sway_tree(const std::string& tree_json, int own_pid,
                                                     const std::vector<OutputInfo>& outputs);
// The full-screen window of the focused window's program, when the focused one is not full screen
// itself, in the monitors' terms.
std::optional<Rect> slideshow_in_sway_tree(const std::string& tree_json, const std::vector<OutputInfo>& outputs);

class SwayForeground final : public Foreground {
 public:
  // socket_path: sway's IPC socket; empty: not on sway, the foreground is never known.
  explicit SwayForeground(std::string socket_path) : socket_(std::move(socket_path)) {}

  Result<std::optional<ForegroundWindow>> foreground_window() override;
  Result<std::optional<Rect>> presenter_slideshow_window() override;

  bool available() const { return !socket_.empty(); }

 private:
  std::string socket_;
};

// One request over sway's IPC: the reply's payload.
Result<std::string> sway_ipc(const std::string& socket_path, std::uint32_t type, const std::string& payload);

}  // namespace zestrel::platform::wayland
