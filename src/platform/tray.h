// The tray icon and its menu.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "platform/result.h"

namespace zestrel::platform {

struct MenuItem;
using Menu = std::vector<MenuItem>;

struct MenuItem {
  enum class Kind { Item, Check, Submenu, Separator };
  Kind kind = Kind::Item;
  std::string id;        // reported on activation (Item, Check); empty for Submenu and Separator
  std::string text;
  bool checked = false;  // Check only
  bool enabled = true;
  Menu children;         // Submenu only

  static MenuItem item(std::string id, std::string text) { return {Kind::Item, std::move(id), std::move(text), false, true, {}}; }
  static MenuItem check(std::string id, std::string text, bool checked) {
    return {Kind::Check, std::move(id), std::move(text), checked, true, {}};
  }
  static MenuItem submenu(std::string text, Menu children) {
    return {Kind::Submenu, {}, std::move(text), false, true, std::move(children)};
  }
  static MenuItem separator() { return {Kind::Separator, {}, {}, false, true, {}}; }
};

struct TrayIconSpec {
  std::string id;
  std::vector<std::uint8_t> png;  // image as PNG bytes
  std::string tooltip;
  Menu menu;
  bool menu_on_left_click = false;  // false: left click only reports on_left_click; the menu opens on right click
};

struct TrayHandlers {
  std::function<void(const std::string& tray_id)> on_left_click;                        // on release
  std::function<void(const std::string& tray_id, const std::string& item_id)> on_menu;  // an item was chosen
};

class Tray {
 public:
  virtual ~Tray() = default;

  // All on the main thread. Calls on an id that names no tray fail with ErrorKind::NotFound.
  virtual Status create(const TrayIconSpec& spec, TrayHandlers handlers) = 0;
  virtual bool exists(const std::string& id) const = 0;
  virtual Status set_image(const std::string& id, const std::vector<std::uint8_t>& png) = 0;
  virtual Status set_tooltip(const std::string& id, const std::string& tooltip) = 0;
  virtual Status set_menu(const std::string& id, const Menu& menu) = 0;
  // Takes the icon off the panel for good (a clean quit), so that no stale icon stays behind.
  virtual Status remove(const std::string& id) = 0;
};

}  // namespace zestrel::platform
