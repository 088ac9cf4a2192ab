#pragma once

#include <mutex>
#include <vector>

#include "platform/fake/fake_log.h"
#include "platform/fake/fake_windows.h"
#include "platform/pages.h"

namespace zestrel::platform::fake {

// One event as a page received it.
struct DeliveredEvent {
  std::string label;  // the receiving window
  std::string event;
  std::string payload_json;
  bool operator==(const DeliveredEvent&) const = default;
};

class FakePages final : public Pages {
 public:
  FakePages(FakeLog& log, FakeWindows& windows) : log_(log), windows_(windows) {}

  void set_message_handler(MessageHandler handler) override { handler_ = std::move(handler); }
  Status emit_all(const std::string& event, const std::string& payload_json) override;
  Status emit_to(const std::string& label, const std::string& event, const std::string& payload_json) override;

  // Test controls.
  // A page posts a message, as the page side of the bridge would; answers what the page would get.
  PageAnswer post_from_page(const std::string& label, const std::string& json);
  // Events delivered so far, in delivery order (every existing window's page receives "all").
  std::vector<DeliveredEvent> delivered() const;
  void clear_delivered();

 private:
  FakeLog& log_;
  FakeWindows& windows_;
  MessageHandler handler_;
  mutable std::mutex mutex_;
  std::vector<DeliveredEvent> delivered_;
};

}  // namespace zestrel::platform::fake
