#include "platform/gtk/gtk_tray.h"

namespace zestrel::platform::gtk {

Status GtkTray::create(const TrayIconSpec&, TrayHandlers) { return not_implemented("tray icon"); }
bool GtkTray::exists(const std::string&) const { return false; }
Status GtkTray::set_image(const std::string&, const std::vector<std::uint8_t>&) { return not_implemented("tray icon"); }
Status GtkTray::set_tooltip(const std::string&, const std::string&) { return not_implemented("tray icon"); }
Status GtkTray::set_menu(const std::string&, const Menu&) { return not_implemented("tray menu"); }

}  // namespace zestrel::platform::gtk
