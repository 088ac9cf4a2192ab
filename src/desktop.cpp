#include "desktop.h"

#include "assets/assets.h"
#include "lib/identity.h"
#include "lib/startup.h"

namespace zestrel {

int desktop_main(int argc, char** argv, std::function<void(App&, platform::gtk::GtkPlatform&)> after_start_up) {
  platform::gtk::GtkPlatformConfig config;
  config.args.assign(argv, argv + argc);
  config.pages = assets::page_asset;
  config.rendering = platform::gtk::rendering_setting_from(std::getenv("ZESTREL_RENDERING"));
  config.desktop_id = kAppId;
  for (const auto& icon : assets::icon_asset_all())
    if (icon.path.rfind("zestrel-", 0) == 0) config.icon_pngs.emplace_back(icon.data, icon.data + icon.size);
  platform::gtk::GtkPlatform gtk(std::move(config));

  std::function<void(App&)> after;
  if (after_start_up) after = [&](App& app) { after_start_up(app, gtk); };
  run_to_exit(gtk.platform(), after);
}

}  // namespace zestrel
