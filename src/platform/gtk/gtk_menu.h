// The tray's menu model as a GtkMenu: the XEmbed tray icon (gtk_tray.cpp) and the
// StatusNotifierItem of Wayland sessions (wayland/sni_tray.cpp) show the same menu.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "platform/tray.h"

namespace zestrel::platform::gtk {

// Called with the id of a chosen item (Item or Check), on the main thread after the menu has
// finished with the click, so that it may replace the menu.
using MenuChoice = std::function<void(const std::string& item_id)>;

// Builds the menu (floating: the caller sinks it) with its items shown, sensitive where enabled and
// checked where the model says so. Where first_item is given, it receives the first enabled Item of
// the top level (nullptr when there is none).
GtkWidget* build_menu(const Menu& menu, MenuChoice on_choice, GtkWidget** first_item = nullptr);

}  // namespace zestrel::platform::gtk
