#include "platform/fake/fake_displays.h"

#include <algorithm>

namespace zestrel::platform::fake {

Result<std::vector<Monitor>> FakeDisplays::monitors() {
  if (auto st = log_.record("displays.monitors"); !st) return st.error();
  std::lock_guard lock(mutex_);
  return monitors_;
}

Result<std::optional<Monitor>> FakeDisplays::primary_monitor() {
  if (auto st = log_.record("displays.primary_monitor"); !st) return st.error();
  std::lock_guard lock(mutex_);
  for (const auto& m : monitors_)
    if (m.primary) return std::optional<Monitor>(m);
  return std::optional<Monitor>();
}

void FakeDisplays::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

Result<std::optional<ForegroundWindow>> FakeForeground::foreground_window() {
  if (auto st = log_.record("foreground.window"); !st) return st.error();
  std::lock_guard lock(mutex_);
  return foreground_;
}

Result<std::optional<Rect>> FakeForeground::find_visible_window(const std::string& class_name) {
  if (auto st = log_.record("foreground.find_visible_window " + class_name); !st) return st.error();
  std::lock_guard lock(mutex_);
  for (const auto& [cls, rect] : windows_)
    if (cls == class_name) return std::optional<Rect>(rect);
  return std::optional<Rect>();
}

void FakeForeground::set_foreground(std::optional<ForegroundWindow> window) {
  std::lock_guard lock(mutex_);
  foreground_ = std::move(window);
}

void FakeForeground::add_window(const std::string& class_name, Rect rect) {
  std::lock_guard lock(mutex_);
  windows_.emplace_back(class_name, rect);
}

void FakeForeground::remove_window(const std::string& class_name) {
  std::lock_guard lock(mutex_);
  std::erase_if(windows_, [&](const auto& w) { return w.first == class_name; });
}

}  // namespace zestrel::platform::fake
