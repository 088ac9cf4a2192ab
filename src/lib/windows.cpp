#include "lib/windows.h"

namespace zestrel {

using platform::ignore;

platform::WindowOptions pairing_window_options() {
  platform::WindowOptions o;
  o.label = PAIRING_LABEL;
  o.page = "pairing.html";
  o.title = "Zestrel";
  o.width = 380;
  o.height = 700;
  o.centred = true;
  o.resizable = false;
  o.maximisable = false;
  o.visible = false;
  o.use_app_icon = true;
  return o;
}

platform::WindowOptions overlay_window_options() {
  platform::WindowOptions o;
  o.label = OVERLAY_LABEL;
  o.page = "overlay.html";
  o.title = "Zestrel overlay";
  o.transparent = true;
  o.decorated = false;
  o.always_on_top = true;
  o.taskbar_button = false;
  o.resizable = false;
  o.maximisable = false;
  o.focused_at_creation = false;
  o.shadow = false;
  o.visible = false;
  return o;
}

platform::Status create_pairing_window(platform::Windows& windows) {
  return windows.create(pairing_window_options());
}

platform::Status create_overlay_window(platform::Windows& windows, platform::Displays& displays, bool show) {
  if (auto st = windows.create(overlay_window_options()); !st) return st;
  auto primary = displays.primary_monitor();
  if (!primary) return primary.error();
  // Without a primary monitor the overlay keeps the default geometry until it is placed later.
  if (*primary) ignore(windows.place_topmost(OVERLAY_LABEL, (*primary)->rect()));
  if (auto st = windows.set_ignore_cursor_events(OVERLAY_LABEL, true); !st) return st;
  ignore(windows.make_tool_window(OVERLAY_LABEL));
  if (show) ignore(windows.show_without_activation(OVERLAY_LABEL));
  return {};
}

void show_pairing_window(platform::Windows& windows) {
  if (!windows.exists(PAIRING_LABEL)) return;
  ignore(windows.show(PAIRING_LABEL));
  ignore(windows.unminimise(PAIRING_LABEL));
  ignore(windows.focus(PAIRING_LABEL));
}

void present_pairing_quietly(platform::Windows& windows) {
  if (!windows.exists(PAIRING_LABEL)) return;
  const auto minimised = windows.is_minimised(PAIRING_LABEL);
  if (minimised && *minimised) {
    ignore(windows.show_without_activation(PAIRING_LABEL));
    ignore(windows.unminimise(PAIRING_LABEL));
  }
  ignore(windows.set_focusable(PAIRING_LABEL, false));
  ignore(windows.show(PAIRING_LABEL));
  ignore(windows.set_focusable(PAIRING_LABEL, true));
}

void minimize_pairing_window(platform::Windows& windows) {
  if (!windows.exists(PAIRING_LABEL)) return;
  const auto visible = windows.is_visible(PAIRING_LABEL);
  if (!visible || !*visible) return;
  const auto minimised = windows.is_minimised(PAIRING_LABEL);
  if (minimised && *minimised) return;
  ignore(windows.minimise(PAIRING_LABEL));
}

void request_pairing_attention(platform::Windows& windows) {
  if (!windows.exists(PAIRING_LABEL)) return;
  const auto visible = windows.is_visible(PAIRING_LABEL);
  if (!visible || !*visible) return;
  const auto minimised = windows.is_minimised(PAIRING_LABEL);
  if (!minimised || !*minimised) return;
  ignore(windows.request_attention(PAIRING_LABEL));
}

platform::WindowEventAnswer close_rule(platform::Windows& windows, const platform::WindowEvent& event) {
  if (event.label != PAIRING_LABEL || event.kind != platform::WindowEventKind::CloseRequested)
    return platform::WindowEventAnswer::Proceed;
  ignore(windows.hide(PAIRING_LABEL));
  return platform::WindowEventAnswer::Cancel;
}

}  // namespace zestrel
