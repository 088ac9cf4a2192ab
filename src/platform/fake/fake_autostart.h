#pragma once

#include "platform/autostart.h"
#include "platform/fake/fake_log.h"

namespace zestrel::platform::fake {

// Start at login as a flag; "autostart.set on|off" in the log, failure injectable.
class FakeAutostart final : public Autostart {
 public:
  explicit FakeAutostart(FakeLog& log) : log_(log) {}

  bool enabled() const override { return on_; }
  Status set_enabled(bool on) override {
    if (auto st = log_.record(std::string("autostart.set ") + (on ? "on" : "off")); !st) return st;
    on_ = on;
    return {};
  }

 private:
  FakeLog& log_;
  bool on_ = false;
};

}  // namespace zestrel::platform::fake
