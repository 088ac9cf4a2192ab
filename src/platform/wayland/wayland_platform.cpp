#include "platform/wayland/wayland_platform.h"

#include <gdk/gdkwayland.h>

#include <cstdlib>

#include "platform/gtk/gtk_platform_impl.h"
#include "platform/wayland/evdev_keys.h"
#include "platform/wayland/sni_tray.h"
#include "platform/wayland/sway_foreground.h"
#include "platform/wayland/wayland_inject.h"
#include "platform/wayland/wayland_outputs.h"
#include "platform/wayland/wayland_session.h"
#include "platform/wayland/wayland_windows.h"

namespace zestrel::platform::wayland {

const char* overlay_route_name(OverlayRoute route) {
  return route == OverlayRoute::LayerShell ? "layer-shell" : "xwayland";
}

const char* key_route_name(KeyRoute route) {
  switch (route) {
    case KeyRoute::VirtualKeyboard: return "virtual-keyboard";
    case KeyRoute::KdeFakeInput: return "kde-fake-input";
    case KeyRoute::None: break;
  }
  return "none";
}

namespace {

WaylandRoutes find_routes() {
  WaylandRoutes routes;
  const auto compositor = read_compositor();
  const Compositor found = compositor ? *compositor : Compositor{};
  routes.overlay = choose_overlay_route(found);
  routes.keys = choose_key_route(found);
  routes.keyboard_watch = !readable_keyboards().empty();
  const char* sway = std::getenv("SWAYSOCK");
  routes.sway_ipc = sway && *sway;
  return routes;
}

// The GTK shell on GDK's Wayland display: Xwayland is allowed as a second display for an overlay
// that needs it, and the slide-key route is opened before start-up.
class WaylandShell final : public Shell {
 public:
  WaylandShell(gtk::GtkShell& inner, WaylandKeyInjector& injector) : inner_(inner), injector_(injector) {}

  Result<int> run(const AppIdentity& identity, StartUp start_up, OnSecondLaunch on_second_launch) override {
    gdk_set_allowed_backends("wayland,x11");
    return inner_.run(
        identity,
        [this, start_up = std::move(start_up)]() -> Status {
          if (!GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()))
            return unavailable("cannot open the Wayland display");
          // A route that cannot open now is tried again on the first key, and the tray says so
          // when the compositor offers none.
          ignore(injector_.prepare());
          return start_up();
        },
        std::move(on_second_launch));
  }
  void post(std::function<void()> work) override { inner_.post(std::move(work)); }
  void exit(int code) override { inner_.exit(code); }

 private:
  gtk::GtkShell& inner_;
  WaylandKeyInjector& injector_;
};

}  // namespace

struct WaylandPlatform::Impl {
  explicit Impl(gtk::GtkPlatformConfig config)
      : gtk(std::move(config)),
        routes(find_routes()),
        windows(gtk.internals().backend, gtk.internals().windows, routes.overlay),
        foreground(routes.sway_ipc ? std::getenv("SWAYSOCK") : ""),
        tray(gtk.internals().backend),
        key_injector(routes.keys),
        shell(gtk.internals().shell, key_injector) {}

  gtk::GtkPlatform gtk;
  WaylandRoutes routes;
  WaylandWindows windows;
  WaylandDisplays displays;
  SwayForeground foreground;
  SniTray tray;
  EvdevKeyObserver key_observer;
  WaylandKeyInjector key_injector;
  WaylandShell shell;
};

WaylandPlatform::WaylandPlatform(gtk::GtkPlatformConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}
WaylandPlatform::~WaylandPlatform() = default;

gtk::GtkPlatform& WaylandPlatform::gtk() { return impl_->gtk; }
const WaylandRoutes& WaylandPlatform::routes() const { return impl_->routes; }

Platform WaylandPlatform::platform() {
  auto& i = *impl_;
  const Platform base = i.gtk.platform();
  SessionLimits limits;
  limits.no_slide_keys = i.routes.keys == KeyRoute::None;
  limits.no_keyboard_watch = !i.routes.keyboard_watch;
  return {i.shell, i.windows, base.pages, i.displays, i.foreground, i.tray, i.key_observer, i.key_injector,
          base.autostart, nullptr, limits};
}

}  // namespace zestrel::platform::wayland
