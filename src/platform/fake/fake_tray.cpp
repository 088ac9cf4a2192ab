#include "platform/fake/fake_tray.h"

namespace zestrel::platform::fake {

Status FakeTray::create(const TrayIconSpec& spec, TrayHandlers handlers) {
  if (auto st = log_.record("tray.create " + spec.id); !st) return st;
  if (trays_.count(spec.id)) return failed("a tray icon " + spec.id + " exists");
  trays_[spec.id] = {spec, std::move(handlers)};
  return {};
}

Status FakeTray::set_image(const std::string& id, const std::vector<std::uint8_t>& png) {
  if (auto st = log_.record("tray.set_image " + id); !st) return st;
  auto it = trays_.find(id);
  if (it == trays_.end()) return not_found("no tray icon " + id);
  it->second.spec.png = png;
  return {};
}

Status FakeTray::set_tooltip(const std::string& id, const std::string& tooltip) {
  if (auto st = log_.record("tray.set_tooltip " + id + " " + tooltip); !st) return st;
  auto it = trays_.find(id);
  if (it == trays_.end()) return not_found("no tray icon " + id);
  it->second.spec.tooltip = tooltip;
  return {};
}

Status FakeTray::set_menu(const std::string& id, const Menu& menu) {
  if (auto st = log_.record("tray.set_menu " + id); !st) return st;
  auto it = trays_.find(id);
  if (it == trays_.end()) return not_found("no tray icon " + id);
  it->second.spec.menu = menu;
  return {};
}

Status FakeTray::remove(const std::string& id) {
  if (auto st = log_.record("tray.remove " + id); !st) return st;
  if (!trays_.erase(id)) return not_found("no tray icon " + id);
  return {};
}

void FakeTray::left_click(const std::string& id) {
  log_.add("user.tray_click " + id);
  auto it = trays_.find(id);
  if (it != trays_.end() && it->second.handlers.on_left_click) it->second.handlers.on_left_click(id);
}

void FakeTray::choose(const std::string& id, const std::string& item_id) {
  log_.add("user.menu " + id + " " + item_id);
  auto it = trays_.find(id);
  if (it != trays_.end() && it->second.handlers.on_menu) it->second.handlers.on_menu(id, item_id);
}

const FakeTrayState* FakeTray::state(const std::string& id) const {
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : &it->second;
}

}  // namespace zestrel::platform::fake
