#include "lib/windows.h"

namespace zestrel {

using platform::ignore;

platform::WindowOptions pairing_window_options() {
  platform::WindowOptions o;
  o.label = kPairingLabel;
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
  o.label = kOverlayLabel;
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

platform::Status create_overlay_window(platform::Windows& windows, platform::Displays& displays) {
  if (auto st = windows.create(overlay_window_options()); !st) return st;
  auto primary = displays.primary_monitor();
  if (!primary) return primary.error();
  // Without a primary monitor the overlay keeps the default geometry until it is placed later.
  if (*primary) ignore(windows.place_topmost(kOverlayLabel, (*primary)->rect()));
  if (auto st = windows.set_ignore_cursor_events(kOverlayLabel, true); !st) return st;
  ignore(windows.make_tool_window(kOverlayLabel));
  ignore(windows.show_without_activation(kOverlayLabel));
  return {};
}

void show_pairing_window(platform::Windows& windows) {
  if (!windows.exists(kPairingLabel)) return;
  ignore(windows.show(kPairingLabel));
  ignore(windows.unminimise(kPairingLabel));
  ignore(windows.focus(kPairingLabel));
}

void present_pairing_quietly(platform::Windows& windows) {
  if (!windows.exists(kPairingLabel)) return;
  const auto minimised = windows.is_minimised(kPairingLabel);
  if (minimised && *minimised) {
    ignore(windows.show_without_activation(kPairingLabel));
    ignore(windows.unminimise(kPairingLabel));
  }
  ignore(windows.set_focusable(kPairingLabel, false));
  ignore(windows.show(kPairingLabel));
  ignore(windows.set_focusable(kPairingLabel, true));
}

void minimize_pairing_window(platform::Windows& windows) {
  if (!windows.exists(kPairingLabel)) return;
  const auto visible = windows.is_visible(kPairingLabel);
  if (!visible || !*visible) return;
  const auto minimised = windows.is_minimised(kPairingLabel);
  if (minimised && *minimised) return;
  ignore(windows.minimise(kPairingLabel));
}

void request_pairing_attention(platform::Windows& windows) {
  if (!windows.exists(kPairingLabel)) return;
  const auto visible = windows.is_visible(kPairingLabel);
  if (!visible || !*visible) return;
  const auto minimised = windows.is_minimised(kPairingLabel);
  if (!minimised || !*minimised) return;
  ignore(windows.request_attention(kPairingLabel));
}

platform::WindowEventAnswer close_rule(platform::Windows& windows, const platform::WindowEvent& event) {
  if (event.label != kPairingLabel || event.kind != platform::WindowEventKind::CloseRequested)
    return platform::WindowEventAnswer::Proceed;
  ignore(windows.hide(kPairingLabel));
  return platform::WindowEventAnswer::Cancel;
}

}  // namespace zestrel
