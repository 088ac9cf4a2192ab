#pragma once

#include <map>
#include <string>

#include "platform/gtk/gtk_backend.h"
#include "platform/tray.h"

namespace zestrel::platform::gtk {

// Tray icons as GtkStatusIcon (XEmbed system tray): the left button reports a click on release,
// the right button opens the menu.
class GtkTray final : public Tray {
 public:
  explicit GtkTray(GtkBackend& backend) : backend_(backend) {}
  ~GtkTray() override;

  Status create(const TrayIconSpec& spec, TrayHandlers handlers) override;
  bool exists(const std::string& id) const override;
  Status set_image(const std::string& id, const std::vector<std::uint8_t>& png) override;
  Status set_tooltip(const std::string& id, const std::string& tooltip) override;
  Status set_menu(const std::string& id, const Menu& menu) override;
  Status remove(const std::string& id) override;

  struct Entry {
    std::string id;
    GObject* icon = nullptr;  // GtkStatusIcon
    GtkWidget* menu = nullptr;
    bool menu_on_left_click = false;
    TrayHandlers handlers;
  };

 private:
  GtkBackend& backend_;
  std::map<std::string, Entry> entries_;
};

}  // namespace zestrel::platform::gtk
