#include "desktop.h"

#include <cstdio>
#include <cstdlib>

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
  const auto result = run(gtk.platform(), StartUpActions::defaults(), after);
  int code = 0;
  if (result) {
    code = *result;
  } else {
    std::fprintf(stderr, "%s\n", fatal_message(result.error()).c_str());
    code = 1;
  }
  // The worker threads (keyboard hook, slide-change forwarder, display watcher) are never joined and
  // keep using the platform and the application state: end the process here, before any of it is
  // destroyed under them.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace zestrel
