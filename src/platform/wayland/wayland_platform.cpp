#include "platform/wayland/wayland_platform.h"

#include <gdk/gdkwayland.h>
#include <gio/gio.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "lib/names.h"
#include "platform/gtk/gtk_platform_impl.h"
#include "platform/wayland/evdev_keys.h"
#include "platform/wayland/kwin_foreground.h"
#include "platform/wayland/portal_keys.h"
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
    case KeyRoute::RemoteDesktopPortal: return "remote-desktop-portal";
    case KeyRoute::None: break;
  }
  return "none";
}

namespace {

GDBusConnection* session_bus() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus;
}

WaylandRoutes find_routes(GDBusConnection* bus) {
  WaylandRoutes routes;
  const auto compositor = read_compositor();
  const Compositor found = compositor ? *compositor : Compositor{};
  routes.overlay = choose_overlay_route(found);
  routes.keys = choose_key_route(found);
  // No protocol of the compositor's own (mutter): the desktop's RemoteDesktop portal, if it has one.
  if (routes.keys == KeyRoute::None && remote_desktop_portal_version(bus)) routes.keys = KeyRoute::RemoteDesktopPortal;
  routes.keyboard_watch = !readable_keyboards().empty();
  const char* sway = std::getenv("SWAYSOCK");
  routes.sway_ipc = sway && *sway;
  return routes;
}

// The limits as they stand: on the portal's route the slide keys work once the desktop allows them.
class WaylandLimits final : public LiveLimits {
 public:
  WaylandLimits(SessionLimits at_start, const PortalKeys* portal) : at_start_(at_start), portal_(portal) {}
  SessionLimits current() const override {
    SessionLimits now = at_start_;
    if (portal_) now.no_slide_keys = portal_->state() != PortalState::Granted;
    return now;
  }
  void on_change(std::function<void()> listener) override { listener_ = std::move(listener); }
  void changed() {
    if (listener_) listener_();
  }

 private:
  SessionLimits at_start_;
  const PortalKeys* portal_;
  std::function<void()> listener_;
};

// The pages as the GTK backend delivers them, with one event more: the pairing page asks where the
// desktop's permission for the slide keys stands (an event of that name without a payload) and is
// told ({"state": "asking" | "granted" | "refused" | "absent"}), then told again at each change.
class WaylandPages final : public Pages {
 public:
  WaylandPages(Pages& inner, const PortalKeys* portal) : inner_(inner), portal_(portal) {}

  void set_message_handler(MessageHandler handler) override {
    inner_.set_message_handler([this, handler = std::move(handler)](const PageMessage& message) {
      const auto parsed = nlohmann::json::parse(message.json, nullptr, false);
      if (parsed.is_object() && parsed.value("kind", "") == "emit" &&
          parsed.value("event", "") == SLIDE_KEYS_PERMISSION_EVENT && parsed.value("payload", nlohmann::json()).is_null())
        tell_permission();
      return handler(message);
    });
  }
  Status emit_all(const std::string& event, const std::string& payload_json) override {
    return inner_.emit_all(event, payload_json);
  }
  Status emit_to(const std::string& label, const std::string& event, const std::string& payload_json) override {
    return inner_.emit_to(label, event, payload_json);
  }

  void tell_permission() {
    const PortalState state = portal_ ? portal_->state() : PortalState::Absent;
    const std::string payload = nlohmann::json{{"state", portal_state_name(state)}}.dump();
    ignore(inner_.emit_to(PAIRING_LABEL, SLIDE_KEYS_PERMISSION_EVENT, payload));
  }

 private:
  Pages& inner_;
  const PortalKeys* portal_;
};

// The GTK shell on GDK's Wayland display: Xwayland is allowed as a second display for an overlay
// that needs it, and the slide-key route is opened before start-up (the portal's question is asked
// right after it, with the pairing window there to explain it).
class WaylandShell final : public Shell {
 public:
  using AfterStartUp = std::function<void()>;
  WaylandShell(gtk::GtkShell& inner, WaylandKeyInjector& injector, AfterStartUp after)
      : inner_(inner), injector_(injector), after_(std::move(after)) {}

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
          auto st = start_up();
          if (st && after_) after_();
          return st;
        },
        std::move(on_second_launch));
  }
  void post(std::function<void()> work) override { inner_.post(std::move(work)); }
  void exit(int code) override { inner_.exit(code); }

 private:
  gtk::GtkShell& inner_;
  WaylandKeyInjector& injector_;
  AfterStartUp after_;
};

}  // namespace

struct WaylandPlatform::Impl {
  explicit Impl(gtk::GtkPlatformConfig config)
      : gtk(std::move(config)),
        bus(session_bus()),
        routes(find_routes(bus)),
        windows(gtk.internals().backend, gtk.internals().windows, routes.overlay),
        foreground(routes.sway_ipc ? std::getenv("SWAYSOCK") : ""),
        kwin(!routes.sway_ipc && bus ? std::make_unique<KWinForeground>(bus) : nullptr),
        tray(gtk.internals().backend),
        portal(routes.keys == KeyRoute::RemoteDesktopPortal ? std::make_unique<PortalKeys>(bus, default_portal_token_file())
                                                            : nullptr),
        key_injector(routes.keys, portal.get()),
        limits(SessionLimits{routes.keys == KeyRoute::None, !routes.keyboard_watch}, portal.get()),
        pages(gtk.platform().pages, portal.get()),
        shell(gtk.internals().shell, key_injector, [this] { ask_portal(); }) {}
  ~Impl() {
    portal.reset();
    kwin.reset();
    if (bus) g_object_unref(bus);
  }

  // Once per start, right after start-up: the portal shows its question, and the pairing window
  // (shown for it, without taking the focus the portal's dialog is about to take) says why.
  void ask_portal() {
    if (!portal) return;
    portal->start([this](PortalState state) {
      if (state == PortalState::Asking) ignore(windows.show_without_activation(PAIRING_LABEL));
      pages.tell_permission();
      limits.changed();
    });
  }

  gtk::GtkPlatform gtk;
  GDBusConnection* bus = nullptr;
  WaylandRoutes routes;
  WaylandWindows windows;
  WaylandDisplays displays;
  SwayForeground foreground;
  std::unique_ptr<KWinForeground> kwin;  // KWin's active window, where its script runs
  SniTray tray;
  EvdevKeyObserver key_observer;
  std::unique_ptr<PortalKeys> portal;
  WaylandKeyInjector key_injector;
  WaylandLimits limits;
  WaylandPages pages;
  WaylandShell shell;
};

WaylandPlatform::WaylandPlatform(gtk::GtkPlatformConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}
WaylandPlatform::~WaylandPlatform() = default;

gtk::GtkPlatform& WaylandPlatform::gtk() { return impl_->gtk; }
const WaylandRoutes& WaylandPlatform::routes() const { return impl_->routes; }

Platform WaylandPlatform::platform() {
  auto& i = *impl_;
  const Platform base = i.gtk.platform();
  Foreground& foreground = i.kwin && i.kwin->available() ? static_cast<Foreground&>(*i.kwin) : i.foreground;
  return {i.shell,        i.windows, i.pages,           i.displays, foreground, i.tray, i.key_observer, i.key_injector,
          base.autostart, nullptr,   i.limits.current(), &i.limits};
}

}  // namespace zestrel::platform::wayland
