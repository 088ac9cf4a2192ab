#pragma once

#include "platform/gtk/gtk_backend.h"
#include "platform/tray.h"

namespace zestrel::platform::gtk {

class GtkTray final : public Tray {
 public:
  explicit GtkTray(GtkBackend& backend) : backend_(backend) {}

  Status create(const TrayIconSpec& spec, TrayHandlers handlers) override;
  bool exists(const std::string& id) const override;
  Status set_image(const std::string& id, const std::vector<std::uint8_t>& png) override;
  Status set_tooltip(const std::string& id, const std::string& tooltip) override;
  Status set_menu(const std::string& id, const Menu& menu) override;

 private:
  [[maybe_unused]] GtkBackend& backend_;
};

}  // namespace zestrel::platform::gtk
