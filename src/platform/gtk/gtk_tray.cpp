#include "platform/gtk/gtk_tray.h"

#include "platform/gtk/gtk_menu.h"

namespace zestrel::platform::gtk {

// GtkStatusIcon is deprecated in GTK 3 but is the one tray mechanism here that reports a left click.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace {

Result<GdkPixbuf*> decode_png(const std::vector<std::uint8_t>& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return failed("no PNG loader");
  GError* error = nullptr;
  const bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) &&
                  gdk_pixbuf_loader_close(loader, &error);
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf) g_object_ref(pixbuf);
  std::string message = error ? error->message : "the image does not decode";
  if (error) g_error_free(error);
  if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
  g_object_unref(loader);
  if (!pixbuf) return failed(message);
  return pixbuf;
}

// The icon's menu, reporting a chosen item to the icon's handler.
GtkWidget* menu_for(const Menu& menu, GtkTray::Entry* entry) {
  return build_menu(menu, [entry](const std::string& item) {
    if (entry->handlers.on_menu) entry->handlers.on_menu(entry->id, item);
  });
}

void popup(GtkTray::Entry* entry) {
  if (entry->menu) gtk_menu_popup_at_pointer(GTK_MENU(entry->menu), nullptr);
}

gboolean on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto* entry = static_cast<GtkTray::Entry*>(data);
  if (event->button != 1) return FALSE;
  if (entry->menu_on_left_click) {
    popup(entry);
  } else if (entry->handlers.on_left_click) {
    entry->handlers.on_left_click(entry->id);
  }
  return TRUE;
}

// GtkStatusIcon emits "activate" on the left button's press; the click is reported on release
// instead, so the press is swallowed here.
gboolean on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer) { return event->button == 1; }

void on_popup_menu(GtkStatusIcon*, guint, guint, gpointer data) { popup(static_cast<GtkTray::Entry*>(data)); }

}  // namespace

GtkTray::~GtkTray() {
  for (auto& [_, e] : entries_) {
    if (e.menu) gtk_widget_destroy(e.menu);
    if (e.icon) g_object_unref(e.icon);
  }
}

Status GtkTray::create(const TrayIconSpec& spec, TrayHandlers handlers) {
  main_thread_only(backend_, "tray.create");
  if (entries_.count(spec.id)) return failed("a tray icon " + spec.id + " exists");
  auto pixbuf = decode_png(spec.png);
  if (!pixbuf) return pixbuf.error();
  Entry& e = entries_[spec.id];
  e.id = spec.id;
  e.menu_on_left_click = spec.menu_on_left_click;
  e.handlers = std::move(handlers);
  GtkStatusIcon* icon = gtk_status_icon_new_from_pixbuf(*pixbuf);
  g_object_unref(*pixbuf);
  e.icon = G_OBJECT(icon);
  // No gtk_status_icon_set_name: the icon's window already has the program's name as its class
  // name, as the program's other windows do. Naming an icon once it exists (the constructor shows
  // it) unrealizes its window and makes a new one while the tray is embedding the first, and GDK
  // then reports "gdk_window_thaw_toplevel_updates: assertion ... failed" (seen with trayer under
  // a compositing manager).
  gtk_status_icon_set_title(icon, spec.tooltip.c_str());
  gtk_status_icon_set_tooltip_text(icon, spec.tooltip.c_str());
  e.menu = menu_for(spec.menu, &e);
  g_object_ref_sink(e.menu);
  g_signal_connect(icon, "button-press-event", G_CALLBACK(on_button_press), &e);
  g_signal_connect(icon, "button-release-event", G_CALLBACK(on_button_release), &e);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(on_popup_menu), &e);
  gtk_status_icon_set_visible(icon, TRUE);
  return {};
}

bool GtkTray::exists(const std::string& id) const {
  main_thread_only(backend_, "tray.exists"); return entries_.count(id) > 0; }

Status GtkTray::set_image(const std::string& id, const std::vector<std::uint8_t>& png) {
  main_thread_only(backend_, "tray.set_image");
  auto it = entries_.find(id);
  if (it == entries_.end()) return not_found("no tray icon " + id);
  auto pixbuf = decode_png(png);
  if (!pixbuf) return pixbuf.error();
  gtk_status_icon_set_from_pixbuf(GTK_STATUS_ICON(it->second.icon), *pixbuf);
  g_object_unref(*pixbuf);
  return {};
}

Status GtkTray::set_tooltip(const std::string& id, const std::string& tooltip) {
  main_thread_only(backend_, "tray.set_tooltip");
  auto it = entries_.find(id);
  if (it == entries_.end()) return not_found("no tray icon " + id);
  gtk_status_icon_set_tooltip_text(GTK_STATUS_ICON(it->second.icon), tooltip.c_str());
  gtk_status_icon_set_title(GTK_STATUS_ICON(it->second.icon), tooltip.c_str());
  return {};
}

Status GtkTray::set_menu(const std::string& id, const Menu& menu) {
  main_thread_only(backend_, "tray.set_menu");
  auto it = entries_.find(id);
  if (it == entries_.end()) return not_found("no tray icon " + id);
  Entry& e = it->second;
  GtkWidget* old = e.menu;
  e.menu = menu_for(menu, &e);
  g_object_ref_sink(e.menu);
  if (old) {
    gtk_widget_destroy(old);
    g_object_unref(old);
  }
  return {};
}

Status GtkTray::remove(const std::string& id) {
  main_thread_only(backend_, "tray.remove");
  auto it = entries_.find(id);
  if (it == entries_.end()) return not_found("no tray icon " + id);
  Entry& e = it->second;
  if (e.menu) {
    gtk_widget_destroy(e.menu);
    g_object_unref(e.menu);
  }
  gtk_status_icon_set_visible(GTK_STATUS_ICON(e.icon), FALSE);
  g_object_unref(e.icon);
  entries_.erase(it);
  // The process may end right after this: the panel hears of it now.
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
  return {};
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace zestrel::platform::gtk
