#pragma once

#include "platform/keys.h"

namespace zestrel::platform::gtk {

// Synthesised key presses through XTest, on a display connection of its own.
class X11KeyInjector final : public KeyInjector {
 public:
  X11KeyInjector() = default;
  ~X11KeyInjector() override;
  X11KeyInjector(const X11KeyInjector&) = delete;
  X11KeyInjector& operator=(const X11KeyInjector&) = delete;

  using KeyInjector::tap;
  Status tap(KeyCode key, bool shift) override;

 private:
  void* display_ = nullptr;  // Display*, opened on first use
};

}  // namespace zestrel::platform::gtk
