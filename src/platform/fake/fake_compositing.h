#pragma once

#include <utility>

#include "platform/compositing.h"
#include "platform/fake/fake_log.h"

namespace zestrel::platform::fake {

// Compositing as a flag the test turns (composited by default); a change calls the host's handler at
// once, as the main loop would, and is logged as "compositing on|off".
class FakeCompositing final : public Compositing {
 public:
  explicit FakeCompositing(FakeLog& log) : log_(log) {}

  bool composited() override { return on_; }
  void set_change_handler(ChangeHandler handler) override { handler_ = std::move(handler); }

  // Test control: a compositing manager starts (true) or stops (false). Unchanged state reports nothing.
  void set_composited(bool on) {
    if (on == on_) return;
    on_ = on;
    log_.add(std::string("compositing ") + (on ? "on" : "off"));
    if (handler_) handler_(on);
  }

 private:
  FakeLog& log_;
  bool on_ = true;
  ChangeHandler handler_;
};

}  // namespace zestrel::platform::fake
