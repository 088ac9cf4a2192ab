#include "platform/fake/fake_pages.h"

namespace zestrel::platform::fake {

Status FakePages::emit_all(const std::string& event, const std::string& payload_json) {
  if (auto st = log_.record("pages.emit_all " + event); !st) return st;
  std::lock_guard lock(mutex_);
  for (const auto& label : windows_.labels()) delivered_.push_back({label, event, payload_json});
  return {};
}

Status FakePages::emit_to(const std::string& label, const std::string& event, const std::string& payload_json) {
  if (auto st = log_.record("pages.emit_to " + label + " " + event); !st) return st;
  std::lock_guard lock(mutex_);
  if (windows_.holds(label)) delivered_.push_back({label, event, payload_json});
  return {};
}

PageAnswer FakePages::post_from_page(const std::string& label, const std::string& json) {
  if (!handler_) return PageAnswer::error("no message handler");
  return handler_({label, json});
}

std::vector<DeliveredEvent> FakePages::delivered() const {
  std::lock_guard lock(mutex_);
  return delivered_;
}

void FakePages::clear_delivered() {
  std::lock_guard lock(mutex_);
  delivered_.clear();
}

}  // namespace zestrel::platform::fake
