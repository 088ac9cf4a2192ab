#pragma once

#include <map>

#include "platform/fake/fake_log.h"
#include "platform/tray.h"

namespace zestrel::platform::fake {

struct FakeTrayState {
  TrayIconSpec spec;  // current image, tooltip and menu
  TrayHandlers handlers;
};

class FakeTray final : public Tray {
 public:
  explicit FakeTray(FakeLog& log) : log_(log) {}

  Status create(const TrayIconSpec& spec, TrayHandlers handlers) override;
  bool exists(const std::string& id) const override { return trays_.count(id) > 0; }
  Status set_image(const std::string& id, const std::vector<std::uint8_t>& png) override;
  Status set_tooltip(const std::string& id, const std::string& tooltip) override;
  Status set_menu(const std::string& id, const Menu& menu) override;
  Status remove(const std::string& id) override;

  // Test controls: the user clicks the icon or chooses a menu item.
  void left_click(const std::string& id);
  void choose(const std::string& id, const std::string& item_id);
  const FakeTrayState* state(const std::string& id) const;

 private:
  FakeLog& log_;
  std::map<std::string, FakeTrayState> trays_;
};

}  // namespace zestrel::platform::fake
