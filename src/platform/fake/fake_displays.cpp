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

Result<std::optional<Rect>> FakeForeground::presenter_slideshow_window() {
  if (auto st = log_.record("foreground.presenter_slideshow_window"); !st) return st.error();
  std::lock_guard lock(mutex_);
  return presenter_slideshow_;
}

void FakeForeground::set_foreground(std::optional<ForegroundWindow> window) {
  std::lock_guard lock(mutex_);
  foreground_ = std::move(window);
}

void FakeForeground::set_presenter_slideshow(std::optional<Rect> rect) {
  std::lock_guard lock(mutex_);
  presenter_slideshow_ = rect;
}

}  // namespace zestrel::platform::fake
