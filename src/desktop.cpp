#include "desktop.h"

#include <cstdlib>

#include "assets/assets.h"
#include "lib/identity.h"
#include "lib/startup.h"
#include "platform/session.h"
#include "platform/wayland/wayland_platform.h"

namespace zestrel {

int desktop_main(int argc, char** argv, std::function<void(App&, platform::gtk::GtkPlatform&)> after_start_up) {
  platform::gtk::GtkPlatformConfig config;
  config.args.assign(argv, argv + argc);
  config.pages = assets::page_asset;
  config.rendering = platform::gtk::rendering_setting_from(std::getenv("ZESTREL_RENDERING"));
  config.desktop_id = kAppId;
  for (const auto& icon : assets::icon_asset_all())
    if (icon.path.rfind("zestrel-", 0) == 0) config.icon_pngs.emplace_back(icon.data, icon.data + icon.size);

  // The session decides the backend (ZESTREL_BACKEND=x11|wayland forces one).
  if (platform::choose_backend(platform::session_env_from_process()) == platform::BackendKind::Wayland) {
    platform::wayland::WaylandPlatform wayland(std::move(config));
    std::function<void(App&)> after;
    if (after_start_up) after = [&](App& app) { after_start_up(app, wayland.gtk()); };
    run_to_exit(wayland.platform(), after);
  }
  // The X11 backend speaks X11 throughout, also on a Wayland session's Xwayland.
  if (const char* wl = std::getenv("WAYLAND_DISPLAY"); wl && *wl) setenv("GDK_BACKEND", "x11", 1);
  platform::gtk::GtkPlatform gtk(std::move(config));
  std::function<void(App&)> after;
  if (after_start_up) after = [&](App& app) { after_start_up(app, gtk); };
  run_to_exit(gtk.platform(), after);
}

}  // namespace zestrel
