#include "platform/gtk/gtk_menu.h"

#include "platform/gtk/gtk_backend.h"

namespace zestrel::platform::gtk {

namespace {

constexpr const char* kItemId = "zestrel-item-id";
constexpr const char* kChoice = "zestrel-menu-choice";

void on_item_activate(GtkMenuItem* item, gpointer data) {
  const auto* choice = static_cast<const MenuChoice*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemId));
  if (!id || !*choice) return;
  run_on_main([choice = *choice, id = std::string(id)] { choice(id); });
}

GtkWidget* build_shell(const Menu& menu, MenuChoice* choice, GtkWidget** first_item) {
  GtkWidget* shell = gtk_menu_new();
  for (const auto& item : menu) {
    GtkWidget* widget = nullptr;
    switch (item.kind) {
      case MenuItem::Kind::Separator: widget = gtk_separator_menu_item_new(); break;
      case MenuItem::Kind::Submenu:
        widget = gtk_menu_item_new_with_label(item.text.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build_shell(item.children, choice, nullptr));
        break;
      case MenuItem::Kind::Check:
        widget = gtk_check_menu_item_new_with_label(item.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
        break;
      case MenuItem::Kind::Item: widget = gtk_menu_item_new_with_label(item.text.c_str()); break;
    }
    gtk_widget_set_sensitive(widget, item.enabled);
    if (item.kind == MenuItem::Kind::Item || item.kind == MenuItem::Kind::Check) {
      g_object_set_data_full(G_OBJECT(widget), kItemId, g_strdup(item.id.c_str()), g_free);
      g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), choice);
      if (first_item && !*first_item && item.enabled && item.kind == MenuItem::Kind::Item) *first_item = widget;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), widget);
  }
  gtk_widget_show_all(shell);
  return shell;
}

}  // namespace

GtkWidget* build_menu(const Menu& menu, MenuChoice on_choice, GtkWidget** first_item) {
  if (first_item) *first_item = nullptr;
  // The callback lives as long as the top-level menu, which holds its submenus and so every item.
  auto* choice = new MenuChoice(std::move(on_choice));
  GtkWidget* shell = build_shell(menu, choice, first_item);
  g_object_set_data_full(G_OBJECT(shell), kChoice, choice, [](gpointer p) { delete static_cast<MenuChoice*>(p); });
  return shell;
}

}  // namespace zestrel::platform::gtk
