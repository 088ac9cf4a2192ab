#include "tray/tray.h"

#include <limits>

#include "lib/names.h"
#include "lib/windows.h"
#include "worker/worker.h"
#include "tray/tray_images.h"

namespace zestrel::tray {

using platform::MenuItem;

const char* tray_tooltip(TrayLook look) {
  switch (look) {
    case TrayLook::Connected: return "Zestrel \u2013 mobil pripojen\u00fd";
    case TrayLook::Offline: return "Zestrel \u2013 bez spojenia";
    case TrayLook::Waiting: break;
  }
  return "Zestrel \u2013 \u010dak\u00e1 na mobil";
}

std::span<const std::uint8_t> tray_image(TrayLook look) {
  switch (look) {
    case TrayLook::Connected: return images::tray_connected();
    case TrayLook::Offline: return images::tray_offline();
    case TrayLook::Waiting: break;
  }
  return images::tray_waiting();
}

bool is_tray_png(std::span<const std::uint8_t> png) {
  static constexpr std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // signature, IHDR length and type, width, height, bit depth, colour type
  if (png.size() < 8 + 8 + 13 + 4) return false;
  for (std::size_t i = 0; i < 8; ++i)
    if (png[i] != signature[i]) return false;
  auto u32 = [&](std::size_t at) {
    return std::uint32_t(png[at]) << 24 | std::uint32_t(png[at + 1]) << 16 | std::uint32_t(png[at + 2]) << 8 | png[at + 3];
  };
  if (u32(8) != 13 || png[12] != 'I' || png[13] != 'H' || png[14] != 'D' || png[15] != 'R') return false;
  const std::uint8_t colour_type = png[25];
  const bool alpha = colour_type == 6 || colour_type == 4;
  return u32(16) == 32 && u32(20) == 32 && png[24] == 8 && alpha;
}

std::string tray_tooltip_text(TrayLook look, bool composited) {
  std::string text = tray_tooltip(look);
  if (!composited) text += std::string("\n") + NO_COMPOSITOR_LINE;
  return text;
}

void set_tray_look(platform::Tray& tray, TrayLook look, bool composited) {
  if (!tray.exists(TRAY_ID)) return;
  const auto image = tray_image(look);
  if (!is_tray_png(image)) worker::fatal_stop("embedded tray icon is a valid PNG");
  platform::ignore(tray.set_image(TRAY_ID, {image.begin(), image.end()}));
  platform::ignore(tray.set_tooltip(TRAY_ID, tray_tooltip_text(look, composited)));
}

void set_tray_look(App& app, TrayLook look) {
  app.tray_look = look;
  set_tray_look(app.platform.tray, look, app.composited);
}

platform::Result<platform::Menu> build_tray_menu(platform::Displays& displays, const display::DisplayState& state,
                                                 const platform::Autostart* autostart, platform::SessionLimits limits) {
  const display::DisplayChoice choice = state.choice();
  auto monitors = displays.monitors();
  if (!monitors) return monitors.error();

  platform::Menu screens;
  const auto* pinned = std::get_if<display::DisplayChoice::Fixed>(&choice.value);
  screens.push_back(MenuItem::check("display_auto", "Automaticky", choice.is_auto()));
  for (std::size_t i = 0; i < monitors->size(); ++i) {
    const auto& m = (*monitors)[i];
    const std::string text = "Monitor " + std::to_string(i + 1) + " (" + std::to_string(m.width) + "\u00d7" +
                             std::to_string(m.height) + ")";
    screens.push_back(MenuItem::check("display_" + std::to_string(i), text, pinned && pinned->index == i));
  }

  platform::Menu menu;
  auto note = [&menu](const char* id, const char* text) {
    MenuItem item = MenuItem::item(id, text);
    item.enabled = false;
    menu.push_back(std::move(item));
  };
  if (limits.no_slide_keys) note("note_slide_keys", NOTE_NO_SLIDE_KEYS);
  if (limits.no_keyboard_watch) note("note_keyboard_watch", NOTE_NO_KEYBOARD_WATCH);
  if (!menu.empty()) menu.push_back(MenuItem::separator());
  menu.push_back(MenuItem::item("show_qr", "Zobrazi\u0165 QR"));
  menu.push_back(MenuItem::item("disconnect", "Odpoji\u0165 mobil"));
  menu.push_back(MenuItem::submenu("Obrazovka", std::move(screens)));
  if (autostart) menu.push_back(MenuItem::check(AUTOSTART_ID, "Spustiť po prihlásení", autostart->enabled()));
  menu.push_back(MenuItem::separator());
  menu.push_back(MenuItem::item("quit", "Ukon\u010di\u0165"));
  return menu;
}

void rebuild_tray_menu(App& app) {
  auto& tray = app.platform.tray;
  if (!tray.exists(TRAY_ID)) return;
  auto menu = build_tray_menu(app.platform.displays, app.display, app.platform.autostart, platform::current_limits(app.platform));
  if (!menu) return;
  platform::ignore(tray.set_menu(TRAY_ID, *menu));
}

void choose_display(App& app, display::DisplayChoice choice) {
  app.display.set_choice(choice);
  rebuild_tray_menu(app);
}

std::optional<std::size_t> parse_display_id(const std::string& id) {
  static constexpr std::string_view prefix = "display_";
  if (id.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::string_view rest = std::string_view(id).substr(prefix.size());
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::size_t value = 0;
  constexpr std::size_t max = std::numeric_limits<std::size_t>::max();
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::size_t digit = std::size_t(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

void toggle_autostart(App& app) {
  auto* autostart = app.platform.autostart;
  if (!autostart) return;
  platform::ignore(autostart->set_enabled(!autostart->enabled()));
  // The check mark shows what is really set, also when the change failed.
  rebuild_tray_menu(app);
}

void on_menu_item(App& app, const std::string& item_id) {
  if (item_id == "show_qr") {
    show_pairing_window(app.platform.windows);
  } else if (item_id == "disconnect") {
    platform::ignore(app.platform.pages.emit_to(OVERLAY_LABEL, DISCONNECT_PHONE_EVENT, "null"));
  } else if (item_id == "display_auto") {
    choose_display(app, display::DisplayChoice::automatic());
  } else if (item_id == AUTOSTART_ID) {
    toggle_autostart(app);
  } else if (item_id == "quit") {
    app.platform.shell.exit(0);
  } else if (auto index = parse_display_id(item_id)) {
    choose_display(app, display::DisplayChoice::fixed(*index));
  }
}

platform::Status create_tray(App& app) {
  platform::TrayIconSpec spec;
  spec.id = TRAY_ID;
  const auto image = tray_image(TrayLook::Waiting);
  if (!is_tray_png(image)) worker::fatal_stop("embedded tray icon is a valid PNG");
  spec.png.assign(image.begin(), image.end());
  spec.tooltip = tray_tooltip_text(TrayLook::Waiting, app.composited);
  app.tray_look = TrayLook::Waiting;
  auto menu = build_tray_menu(app.platform.displays, app.display, app.platform.autostart, platform::current_limits(app.platform));
  if (!menu) return menu.error();
  spec.menu = std::move(*menu);
  spec.menu_on_left_click = false;

  platform::TrayHandlers handlers;
  handlers.on_left_click = [&app](const std::string&) { show_pairing_window(app.platform.windows); };
  handlers.on_menu = [&app](const std::string&, const std::string& item_id) { on_menu_item(app, item_id); };
  if (auto st = app.platform.tray.create(spec, std::move(handlers)); !st) return st;
  // The display watcher asks for a new menu when the displays or the choice change.
  app.displays_changed = rebuild_tray_menu;
  // So does a permission the desktop grants (or takes back) after start-up; the overlay page then
  // tells the phones again what this computer can press for them.
  if (app.platform.live_limits)
    app.platform.live_limits->on_change([&app] {
      rebuild_tray_menu(app);
      platform::ignore(app.platform.pages.emit_to(OVERLAY_LABEL, TOOLS_CHANGED_EVENT, "null"));
    });
  return {};
}

}  // namespace zestrel::tray
