#include "platform/gtk/x11_foreground.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace zestrel::platform::gtk {

// Everything here goes through XCB: errors come back per request (no process-wide Xlib error
// handler is involved) and any thread may ask. Each asking thread keeps its connection open, since
// the display watcher asks twice a second and connecting costs more than the questions.
namespace {

struct Connection {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
  ~Connection() {
    if (c) xcb_disconnect(c);
  }
};

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <class T>
Reply<T> reply(T* r) {
  return Reply<T>(r, &std::free);
}

Result<std::unique_ptr<Connection>> connect() {
  auto conn = std::make_unique<Connection>();
  int screen_number = 0;
  conn->c = xcb_connect(nullptr, &screen_number);
  if (!conn->c || xcb_connection_has_error(conn->c)) return unavailable("cannot open the X display");
  auto it = xcb_setup_roots_iterator(xcb_get_setup(conn->c));
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return unavailable("the X display has no such screen");
  conn->root = it.data->root;
  return conn;
}

// This thread's connection, made on first use and again after it broke.
Result<Connection*> connection() {
  thread_local std::unique_ptr<Connection> conn;
  if (conn && xcb_connection_has_error(conn->c)) conn.reset();
  if (!conn) {
    auto made = connect();
    if (!made) return made.error();
    conn = std::move(*made);
  }
  return conn.get();
}

// Atoms live as long as the X server, so each name is asked for once per thread.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  thread_local std::unordered_map<std::string, xcb_atom_t> known;
  if (auto it = known.find(name); it != known.end()) return it->second;
  auto r = reply(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr));
  if (!r) return XCB_ATOM_NONE;
  known.emplace(name, r->atom);
  return r->atom;
}

// A property read in flight: every question of a query is sent before the first answer is
// awaited, so a query costs one trip to the X server instead of one per question.
struct PropertyRequest {
  xcb_get_property_cookie_t cookie{};
  bool sent = false;
};

PropertyRequest ask_property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
  if (prop == XCB_ATOM_NONE) return {};
  return {xcb_get_property(c, 0, w, prop, type, 0, 1024), true};
}

// The property's items as raw bytes; empty when absent or on error.
std::vector<std::uint8_t> take_property(xcb_connection_t* c, const PropertyRequest& request) {
  if (!request.sent) return {};
  auto r = reply(xcb_get_property_reply(c, request.cookie, nullptr));
  if (!r || r->type == XCB_ATOM_NONE) return {};
  const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(r.get()));
  return {data, data + xcb_get_property_value_length(r.get())};
}

std::vector<std::uint32_t> as_cardinals(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint32_t> out(bytes.size() / 4);
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

std::vector<std::uint32_t> cardinals(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
  return as_cardinals(take_property(c, ask_property(c, w, prop, type)));
}

// WM_CLASS is "instance\0class\0"; the class is the second string.
std::string class_of(const std::vector<std::uint8_t>& bytes) {
  const std::string all(bytes.begin(), bytes.end());
  const auto nul = all.find('\0');
  if (nul == std::string::npos) return {};
  const auto rest = all.substr(nul + 1);
  return rest.substr(0, rest.find('\0'));
}

// The window's outer rectangle in root coordinates: its area and border, plus the frame the window
// manager drew around it (_NET_FRAME_EXTENTS: left, right, top, bottom). Sent at once, answered by take().
struct OuterRectRequest {
  xcb_get_geometry_cookie_t geometry;
  xcb_translate_coordinates_cookie_t position;
  PropertyRequest frame;

  OuterRectRequest(xcb_connection_t* c, xcb_window_t root, xcb_window_t w, xcb_atom_t frame_extents)
      : geometry(xcb_get_geometry(c, w)),
        position(xcb_translate_coordinates(c, w, root, 0, 0)),
        frame(ask_property(c, w, frame_extents, XCB_ATOM_CARDINAL)) {}

  std::optional<Rect> take(xcb_connection_t* c) const {
    auto geo = reply(xcb_get_geometry_reply(c, geometry, nullptr));
    auto pos = reply(xcb_translate_coordinates_reply(c, position, nullptr));
    const auto extents = as_cardinals(take_property(c, frame));
    if (!geo || !pos) return std::nullopt;
    std::int64_t x = pos->dst_x - geo->border_width, y = pos->dst_y - geo->border_width;
    std::int64_t width = geo->width + 2 * geo->border_width, height = geo->height + 2 * geo->border_width;
    if (extents.size() == 4) {
      x -= extents[0];
      y -= extents[2];
      width += std::int64_t(extents[0]) + extents[1];
      height += std::int64_t(extents[2]) + extents[3];
    }
    return Rect{std::int32_t(x), std::int32_t(y), std::uint32_t(width), std::uint32_t(height)};
  }
};

}  // namespace

Result<std::optional<ForegroundWindow>> X11Foreground::foreground_window() {
  auto conn = connection();
  if (!conn) return conn.error();
  xcb_connection_t* c = (*conn)->c;
  const xcb_window_t root = (*conn)->root;
  const auto active = cardinals(c, root, atom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
  if (active.empty() || active[0] == XCB_WINDOW_NONE) return std::optional<ForegroundWindow>();
  const xcb_window_t w = active[0];

  // The atoms are known after the first pass; then all six questions go out together.
  const xcb_atom_t frame_extents = atom(c, "_NET_FRAME_EXTENTS"), wm_pid = atom(c, "_NET_WM_PID"),
                   window_type = atom(c, "_NET_WM_WINDOW_TYPE"), desktop = atom(c, "_NET_WM_WINDOW_TYPE_DESKTOP"),
                   dock = atom(c, "_NET_WM_WINDOW_TYPE_DOCK");
  const OuterRectRequest rect_request(c, root, w, frame_extents);
  const PropertyRequest class_request = ask_property(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
  const PropertyRequest pid_request = ask_property(c, w, wm_pid, XCB_ATOM_CARDINAL);
  const PropertyRequest type_request = ask_property(c, w, window_type, XCB_ATOM_ATOM);
  const auto rect = rect_request.take(c);
  const auto class_name = class_of(take_property(c, class_request));
  const auto pid = as_cardinals(take_property(c, pid_request));
  const auto types = as_cardinals(take_property(c, type_request));
  if (!rect) return failed("the active window's geometry cannot be read");
  ForegroundWindow out;
  out.class_name = class_name;
  out.x = rect->x;
  out.y = rect->y;
  out.width = std::int32_t(rect->width);
  out.height = std::int32_t(rect->height);
  out.own_process = !pid.empty() && pid[0] == std::uint32_t(getpid());
  for (const auto type : types)
    if (type == desktop || type == dock) out.desktop_shell = true;
  return std::optional<ForegroundWindow>(std::move(out));
}

// No presenter view of an X11 presentation program shows its slides in a window of its own that
// could be told apart from it, so none is reported as one.
Result<std::optional<Rect>> X11Foreground::presenter_slideshow_window() { return std::optional<Rect>(); }

}  // namespace zestrel::platform::gtk
