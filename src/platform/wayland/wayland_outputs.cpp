#include "platform/wayland/wayland_outputs.h"

#include <wayland-client.h>

#include <list>
#include <memory>
#include <string>

#include "xdg-output-unstable-v1-client-protocol.h"

namespace zestrel::platform::wayland {

std::vector<Monitor> monitors_from_outputs(const std::vector<OutputInfo>& outputs) {
  std::vector<Monitor> out;
  for (const auto& o : outputs) {
    Monitor m;
    m.name = o.name;
    m.x = o.logical_x;
    m.y = o.logical_y;
    // Turned a quarter (90°, 270° and their flipped forms): the mode's width is the height.
    const bool quarter = o.transform % 2 == 1;
    std::int32_t w = quarter ? o.mode_height : o.mode_width;
    std::int32_t h = quarter ? o.mode_width : o.mode_height;
    if (w <= 0 || h <= 0) {  // no mode announced: the logical size at the output's scale
      w = o.logical_width * o.scale;
      h = o.logical_height * o.scale;
    }
    m.width = std::uint32_t(std::max(w, 0));
    m.height = std::uint32_t(std::max(h, 0));
    out.push_back(std::move(m));
  }
  bool any = false;
  for (auto& m : out)
    if (!any && m.x == 0 && m.y == 0) any = m.primary = true;
  if (!any && !out.empty()) out.front().primary = true;
  return out;
}

namespace {

struct Output {
  std::uint32_t global = 0;
  wl_output* output = nullptr;
  zxdg_output_v1* xdg = nullptr;
  OutputInfo info;
  bool geometry_x_known = false;
};

// One connection with the outputs it has bound; events update them on each roundtrip.
struct Connection {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  zxdg_output_manager_v1* manager = nullptr;
  std::list<Output> outputs;  // stable addresses for the listeners
  int order = 0;

  ~Connection() {
    for (auto& o : outputs) {
      if (o.xdg) zxdg_output_v1_destroy(o.xdg);
      if (o.output) wl_output_destroy(o.output);
    }
    if (manager) zxdg_output_manager_v1_destroy(manager);
    if (registry) wl_registry_destroy(registry);
    if (display) wl_display_disconnect(display);
  }
};

const wl_output_listener kOutput = {
    [](void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char*, const char*,
       int32_t transform) {
      auto* o = static_cast<Output*>(data);
      if (!o->xdg) {
        o->info.logical_x = x;
        o->info.logical_y = y;
      }
      o->info.transform = transform;
    },
    [](void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
      auto* o = static_cast<Output*>(data);
      if (flags & WL_OUTPUT_MODE_CURRENT) {
        o->info.mode_width = width;
        o->info.mode_height = height;
      }
    },
    [](void*, wl_output*) {},
    [](void* data, wl_output*, int32_t factor) { static_cast<Output*>(data)->info.scale = factor; },
#ifdef WL_OUTPUT_NAME_SINCE_VERSION
    [](void*, wl_output*, const char*) {},
    [](void*, wl_output*, const char*) {},
#endif
};

const zxdg_output_v1_listener kXdgOutput = {
    [](void* data, zxdg_output_v1*, int32_t x, int32_t y) {
      auto* o = static_cast<Output*>(data);
      o->info.logical_x = x;
      o->info.logical_y = y;
    },
    [](void* data, zxdg_output_v1*, int32_t w, int32_t h) {
      auto* o = static_cast<Output*>(data);
      o->info.logical_width = w;
      o->info.logical_height = h;
    },
    [](void*, zxdg_output_v1*) {},
    [](void* data, zxdg_output_v1*, const char* name) { static_cast<Output*>(data)->info.name = name; },
    [](void*, zxdg_output_v1*, const char*) {},
};

void watch_xdg(Connection& c, Output& o) {
  if (!c.manager || o.xdg) return;
  o.xdg = zxdg_output_manager_v1_get_xdg_output(c.manager, o.output);
  zxdg_output_v1_add_listener(o.xdg, &kXdgOutput, &o);
}

const wl_registry_listener kRegistry = {
    [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
      auto* c = static_cast<Connection*>(data);
      const std::string iface = interface;
      if (iface == wl_output_interface.name) {
        auto& o = c->outputs.emplace_back();
        o.global = name;
        o.info.name = "output-" + std::to_string(++c->order);
        o.output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 2u)));
        wl_output_add_listener(o.output, &kOutput, &o);
        watch_xdg(*c, o);
      } else if (iface == zxdg_output_manager_v1_interface.name && version >= 2) {
        c->manager = static_cast<zxdg_output_manager_v1*>(
            wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, std::min(version, 3u)));
        for (auto& o : c->outputs) watch_xdg(*c, o);
      }
    },
    [](void* data, wl_registry*, uint32_t name) {
      auto* c = static_cast<Connection*>(data);
      for (auto it = c->outputs.begin(); it != c->outputs.end(); ++it) {
        if (it->global != name) continue;
        if (it->xdg) zxdg_output_v1_destroy(it->xdg);
        wl_output_destroy(it->output);
        c->outputs.erase(it);
        return;
      }
    },
};

Connection* thread_connection() {
  thread_local std::unique_ptr<Connection> connection;
  if (connection && wl_display_get_error(connection->display) != 0) connection.reset();
  if (!connection) {
    wl_display* display = wl_display_connect(nullptr);
    if (!display) return nullptr;
    connection = std::make_unique<Connection>();
    connection->display = display;
    connection->registry = wl_display_get_registry(display);
    wl_registry_add_listener(connection->registry, &kRegistry, connection.get());
    // The globals, then the outputs' first events, then the xdg-outputs made for them.
    wl_display_roundtrip(display);
    wl_display_roundtrip(display);
  }
  return connection.get();
}

}  // namespace

Result<std::vector<OutputInfo>> WaylandDisplays::outputs() {
  Connection* c = thread_connection();
  if (!c) return unavailable("cannot connect to the Wayland compositor");
  if (wl_display_roundtrip(c->display) < 0) return failed("the Wayland compositor did not answer");
  std::vector<OutputInfo> out;
  for (const auto& o : c->outputs) out.push_back(o.info);
  return out;
}

Result<std::vector<Monitor>> WaylandDisplays::monitors() {
  auto list = outputs();
  if (!list) return list.error();
  return monitors_from_outputs(*list);
}

Result<std::optional<Monitor>> WaylandDisplays::primary_monitor() {
  auto list = monitors();
  if (!list) return list.error();
  for (const auto& m : *list)
    if (m.primary) return std::optional<Monitor>(m);
  return std::optional<Monitor>();
}

}  // namespace zestrel::platform::wayland
