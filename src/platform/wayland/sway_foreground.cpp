#include "platform/wayland/sway_foreground.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

namespace zestrel::platform::wayland {

namespace {

using nlohmann::json;

constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::uint32_t kGetTree = 4;

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= std::size_t(n);
  }
  return true;
}

bool read_all(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= std::size_t(n);
  }
  return true;
}

std::int32_t number(const json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<std::int32_t>() : 0;
}

struct Found {
  const json* node = nullptr;
  const json* output = nullptr;
};

// The focused window: a node with "focused" true that is a window (it has a pid), searched
// through tiled and floating children alike.
void find_focused(const json& node, const json* output, Found& found) {
  if (found.node) return;
  if (node.value("type", "") == "output") output = &node;
  if (node.value("focused", false) && node.contains("pid")) {
    found = {&node, output};
    return;
  }
  for (const char* key : {"nodes", "floating_nodes"}) {
    const auto it = node.find(key);
    if (it == node.end() || !it->is_array()) continue;
    for (const auto& child : *it) find_focused(child, output, found);
  }
}

// The first visible full-screen window of a process, with its output.
void find_fullscreen(const json& node, const json* output, int pid, Found& found) {
  if (found.node) return;
  if (node.value("type", "") == "output") output = &node;
  if (node.contains("pid") && number(node, "pid") == pid && node.value("fullscreen_mode", 0) != 0 &&
      node.value("visible", true)) {
    found = {&node, output};
    return;
  }
  for (const char* key : {"nodes", "floating_nodes"}) {
    const auto it = node.find(key);
    if (it == node.end() || !it->is_array()) continue;
    for (const auto& child : *it) find_fullscreen(child, output, pid, found);
  }
}

// A window's rectangle in the monitors' terms: a full-screen window is its output's monitor; any
// other is placed in its output by the output's scale.
Rect window_rect(const json& node, const json* output_node, const std::vector<OutputInfo>& outputs) {
  const json rect = node.value("rect", json::object());
  Rect r{number(rect, "x"), number(rect, "y"), std::uint32_t(std::max(0, number(rect, "width"))),
         std::uint32_t(std::max(0, number(rect, "height")))};
  const OutputInfo* out = nullptr;
  if (output_node) {
    const std::string name = output_node->value("name", "");
    for (const auto& o : outputs)
      if (o.name == name) out = &o;
  }
  if (!out) return r;
  const Monitor m = monitors_from_outputs({*out}).front();
  if (node.value("fullscreen_mode", 0) != 0) return m.rect();
  const double scale = out->logical_width > 0 ? double(m.width) / out->logical_width : 1.0;
  return {out->logical_x + std::int32_t(std::lround((r.x - out->logical_x) * scale)),
          out->logical_y + std::int32_t(std::lround((r.y - out->logical_y) * scale)),
          std::uint32_t(std::lround(r.width * scale)), std::uint32_t(std::lround(r.height * scale))};
}

}  // namespace

std::optional<Rect> slideshow_in_sway_tree(const std::string& tree_json, const std::vector<OutputInfo>& outputs) {
  const json tree = json::parse(tree_json, nullptr, false);
  if (!tree.is_object()) return std::nullopt;
  Found focused;
  find_focused(tree, nullptr, focused);
  if (!focused.node || focused.node->value("fullscreen_mode", 0) != 0) return std::nullopt;
  Found show;
  find_fullscreen(tree, nullptr, number(*focused.node, "pid"), show);
  if (!show.node) return std::nullopt;
  return window_rect(*show.node, show.output, outputs);
}

std::optional<ForegroundWindow> focused_in_sway_tree(const std::string& tree_json, int own_pid,
                                                     const std::vector<OutputInfo>& outputs) {
  const json tree = json::parse(tree_json, nullptr, false);
  if (!tree.is_object()) return std::nullopt;
  Found found;
  find_focused(tree, nullptr, found);
  if (!found.node) return std::nullopt;
  const json& node = *found.node;
  ForegroundWindow w;
  if (node.contains("app_id") && node["app_id"].is_string()) {
    w.class_name = node["app_id"].get<std::string>();
  } else if (node.contains("window_properties") && node["window_properties"].contains("class") &&
             node["window_properties"]["class"].is_string()) {
    w.class_name = node["window_properties"]["class"].get<std::string>();
  }
  w.own_process = number(node, "pid") == own_pid;
  const Rect r = window_rect(node, found.output, outputs);
  w.x = r.x;
  w.y = r.y;
  w.width = std::int32_t(r.width);
  w.height = std::int32_t(r.height);
  w.presenter_view = slideshow_in_sway_tree(tree_json, outputs).has_value();
  return w;
}

Result<std::string> sway_ipc(const std::string& socket_path, std::uint32_t type, const std::string& payload) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof address.sun_path) return failed("the sway socket path is too long");
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failed("cannot make a socket");
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return unavailable("cannot reach sway at " + socket_path);
  char header[14];
  std::memcpy(header, kMagic, 6);
  const std::uint32_t length = std::uint32_t(payload.size());
  std::memcpy(header + 6, &length, 4);
  std::memcpy(header + 10, &type, 4);
  if (!write_all(fd, header, sizeof header) || !write_all(fd, payload.data(), payload.size()))
    return failed("sway did not take the request");
  if (!read_all(fd, header, sizeof header) || std::memcmp(header, kMagic, 6) != 0)
    return failed("sway gave no answer");
  std::uint32_t reply_length = 0;
  std::memcpy(&reply_length, header + 6, 4);
  if (reply_length > 64u * 1024 * 1024) return failed("sway's answer is too long");
  std::string reply(reply_length, '\0');
  if (!read_all(fd, reply.data(), reply.size())) return failed("sway's answer was cut off");
  return reply;
}

Result<std::optional<ForegroundWindow>> SwayForeground::foreground_window() {
  if (socket_.empty()) return std::optional<ForegroundWindow>();
  auto tree = sway_ipc(socket_, kGetTree, "");
  if (!tree) return tree.error();
  auto outputs = WaylandDisplays::outputs();
  return focused_in_sway_tree(*tree, int(::getpid()), outputs ? *outputs : std::vector<OutputInfo>{});
}

Result<std::optional<Rect>> SwayForeground::presenter_slideshow_window() {
  if (socket_.empty()) return std::optional<Rect>();
  auto tree = sway_ipc(socket_, kGetTree, "");
  if (!tree) return tree.error();
  auto outputs = WaylandDisplays::outputs();
  return slideshow_in_sway_tree(*tree, outputs ? *outputs : std::vector<OutputInfo>{});
}

}  // namespace zestrel::platform::wayland
