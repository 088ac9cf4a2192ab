// Tray icons through StatusNotifierItem (libayatana-appindicator3), the tray of Wayland desktops
// (KDE Plasma, sway bars, GNOME with its AppIndicator extension). The menu is the same as on X11;
// a StatusNotifierItem reports no left click, so the menu opens on either button and the middle
// button chooses the menu's first item.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "platform/gtk/gtk_backend.h"
#include "platform/tray.h"

namespace zestrel::platform::wayland {

class SniTray final : public Tray {
 public:
  explicit SniTray(gtk::GtkBackend& backend) : backend_(backend) {}
  ~SniTray() override;

  Status create(const TrayIconSpec& spec, TrayHandlers handlers) override;
  bool exists(const std::string& id) const override;
  Status set_image(const std::string& id, const std::vector<std::uint8_t>& png) override;
  Status set_tooltip(const std::string& id, const std::string& tooltip) override;
  Status set_menu(const std::string& id, const Menu& menu) override;
  Status remove(const std::string& id) override;

  struct Entry {
    std::string id;
    GObject* indicator = nullptr;  // AppIndicator
    GtkWidget* menu = nullptr;
    TrayHandlers handlers;
    std::string tooltip;
  };

  // The folder the icon images are written to (the tray host reads them by name from there).
  std::filesystem::path icon_folder() const;

 private:
  Result<std::string> write_icon(const std::vector<std::uint8_t>& png);

  gtk::GtkBackend& backend_;
  std::map<std::string, Entry> entries_;
};

}  // namespace zestrel::platform::wayland
