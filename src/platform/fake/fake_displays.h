#pragma once

#include <mutex>

#include "platform/displays.h"
#include "platform/fake/fake_log.h"

namespace zestrel::platform::fake {

class FakeDisplays final : public Displays {
 public:
  explicit FakeDisplays(FakeLog& log) : log_(log) {}

  Result<std::vector<Monitor>> monitors() override;
  Result<std::optional<Monitor>> primary_monitor() override;

  // Test controls. The default is one 1920×1080 primary monitor at the origin.
  void set_monitors(std::vector<Monitor> monitors);

 private:
  FakeLog& log_;
  mutable std::mutex mutex_;
  std::vector<Monitor> monitors_{{"screen", 0, 0, 1920, 1080, true}};
};

class FakeForeground final : public Foreground {
 public:
  explicit FakeForeground(FakeLog& log) : log_(log) {}

  Result<std::optional<ForegroundWindow>> foreground_window() override;
  Result<std::optional<Rect>> presenter_slideshow_window() override;

  // Test controls.
  void set_foreground(std::optional<ForegroundWindow> window);
  // The visible slideshow window of a presenter view, or none.
  void set_presenter_slideshow(std::optional<Rect> rect);

 private:
  FakeLog& log_;
  mutable std::mutex mutex_;
  std::optional<ForegroundWindow> foreground_;
  std::optional<Rect> presenter_slideshow_;
};

}  // namespace zestrel::platform::fake
