// The tray icon "main": its three looks, its menu and the menu's actions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "display/display_state.h"
#include "lib/app.h"
#include "platform/platform.h"
#include "tray/tray_look.h"

namespace zestrel::tray {

inline constexpr const char* TRAY_ID = "main";
inline constexpr const char* AUTOSTART_ID = "autostart";

// The look's tooltip and its embedded 32×32 PNG.
const char* tray_tooltip(TrayLook look);
std::span<const std::uint8_t> tray_image(TrayLook look);

// True when png is a PNG of 32×32 pixels with an alpha channel (signature and header chunk).
bool is_tray_png(std::span<const std::uint8_t> png);

// The line the tooltip adds under the look's own text while the screen has no compositing manager,
// so that the overlay stays hidden.
inline constexpr const char* NO_COMPOSITOR_LINE = "Kreslenie cez slajdy potrebuje kompozitn\u00e9ho spr\u00e1vcu okien";

// The tooltip of a look: its text, and below it NO_COMPOSITOR_LINE when the screen is not composited.
std::string tray_tooltip_text(TrayLook look, bool composited);

// Sets the icon's image and tooltip; does nothing without tray "main". Stops the program when the
// embedded image is not a valid PNG (a build defect).
void set_tray_look(platform::Tray& tray, TrayLook look, bool composited = true);
// Main thread. The same for the application: remembers the look, and the tooltip follows the
// screen's compositing (App::composited).
void set_tray_look(App& app, TrayLook look);

// What the tray says when the session does not allow something (disabled items above the menu).
inline constexpr const char* NOTE_NO_SLIDE_KEYS = "Prep\u00ednanie sn\u00edmok z mobilu tu nie je dostupn\u00e9";
inline constexpr const char* NOTE_NO_KEYBOARD_WATCH = "Zmena sn\u00edmky na kl\u00e1vesnici nezma\u017ee kresbu";

// The menu: one disabled note per session limit followed by a separator (none on a session
// without limits), then "Zobraziť QR", "Odpojiť mobil", "Obrazovka" (Automaticky + one check item per display),
// where the platform offers start at login the check item "Spustiť po prihlásení", then a
// separator and "Ukončiť". Fails when the monitor query fails.
platform::Result<platform::Menu> build_tray_menu(platform::Displays& displays, const display::DisplayState& state,
                                                 const platform::Autostart* autostart = nullptr,
                                                 platform::SessionLimits limits = {});

// Main thread. Installs a freshly built menu on tray "main"; on any failure the old menu stays.
void rebuild_tray_menu(App& app);

// Main thread. Stores the choice and rebuilds the menu so that its check marks follow; the display
// watcher moves the overlay on its next pass.
void choose_display(App& app, display::DisplayChoice choice);

// "display_" followed by an unsigned decimal number (optional leading "+") that fits a machine word.
std::optional<std::size_t> parse_display_id(const std::string& id);

// Main thread. Turns start at login over and rebuilds the menu; a failure leaves the mark as it is.
void toggle_autostart(App& app);

// The menu-event handler: show_qr, disconnect, display_auto, display_<n>, autostart, quit; anything
// else is ignored.
void on_menu_item(App& app, const std::string& item_id);

// Start-up: creates tray "main" in the waiting look with its menu and handlers.
platform::Status create_tray(App& app);

}  // namespace zestrel::tray
