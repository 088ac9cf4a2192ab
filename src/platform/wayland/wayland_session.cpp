#include "platform/wayland/wayland_session.h"

#include <wayland-client.h>

namespace zestrel::platform::wayland {

Result<Compositor> read_compositor() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return unavailable("cannot connect to the Wayland compositor");
  Compositor compositor;
  wl_registry* registry = wl_display_get_registry(display);
  static const wl_registry_listener listener = {
      [](void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
        static_cast<Compositor*>(data)->globals.insert(interface);
      },
      [](void*, wl_registry*, uint32_t) {},
  };
  wl_registry_add_listener(registry, &listener, &compositor);
  const int ok = wl_display_roundtrip(display);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  if (ok < 0) return failed("the Wayland compositor did not answer");
  return compositor;
}

}  // namespace zestrel::platform::wayland
