#include "display/compositing.h"

#include <cstdio>

#include "lib/names.h"
#include "lib/windows.h"
#include "tray/tray.h"

namespace zestrel::display {

using platform::ignore;

bool screen_composited(App& app) {
  auto* compositing = app.platform.compositing;
  return !compositing || compositing->composited();
}

platform::Status create_overlay_window(App& app) {
  app.composited = screen_composited(app);
  if (auto st = zestrel::create_overlay_window(app.platform.windows, app.platform.displays, app.composited); !st)
    return st;
  if (!app.composited)
    std::fputs("zestrel: no compositing manager runs on this screen, so the overlay stays hidden until one starts\n",
               stderr);
  if (auto* compositing = app.platform.compositing)
    compositing->set_change_handler([&app](bool composited) { apply_compositing(app, composited); });
  return {};
}

void apply_compositing(App& app, bool composited) {
  if (composited == app.composited) return;
  app.composited = composited;
  auto& windows = app.platform.windows;
  if (composited) {
    ignore(windows.show_without_activation(OVERLAY_LABEL));
    ignore(windows.raise_topmost(OVERLAY_LABEL));
  } else {
    ignore(windows.hide(OVERLAY_LABEL));
  }
  tray::set_tray_look(app, app.tray_look);
  ignore(app.platform.pages.emit_to(PAIRING_LABEL, COMPOSITING_EVENT, compositing_payload(composited).dump()));
  std::fputs(composited ? "zestrel: a compositing manager runs now; the overlay is shown\n"
                        : "zestrel: the compositing manager has stopped; the overlay is hidden until one runs\n",
             stderr);
}

nlohmann::json compositing_payload(bool composited) { return {{"composited", composited}}; }

}  // namespace zestrel::display
