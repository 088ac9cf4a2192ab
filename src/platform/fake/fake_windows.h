#pragma once

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/fake/fake_log.h"
#include "platform/windows.h"

namespace zestrel::platform::fake {

// What a fake window looks like to a person, as far as the host's calls decide it.
struct FakeWindowState {
  WindowOptions options;
  bool visible = false;
  bool minimised = false;
  bool focused = false;
  bool focusable = true;
  bool ignore_cursor_events = false;
  bool tool_window = false;
  bool attention = false;
  bool topmost = false;
  std::optional<Rect> placed;  // last rectangle given to place_topmost
  bool activated_on_last_show = false;
};

class FakeWindows final : public Windows {
 public:
  // The constructing thread plays the main thread: a main-thread-only call from any other thread is
  // logged as "thread.off_main windows.<op>".
  explicit FakeWindows(FakeLog& log) : log_(log), main_thread_(std::this_thread::get_id()) {}

  Status create(const WindowOptions& options) override;
  bool exists(const std::string& label) const override;
  Status show(const std::string& label) override;
  Status show_without_activation(const std::string& label) override;
  Status hide(const std::string& label) override;
  Status minimise(const std::string& label) override;
  Status unminimise(const std::string& label) override;
  Status focus(const std::string& label) override;
  Result<bool> is_visible(const std::string& label) override;
  Result<bool> is_minimised(const std::string& label) override;
  Status request_attention(const std::string& label) override;
  Status set_focusable(const std::string& label, bool focusable) override;
  Status set_ignore_cursor_events(const std::string& label, bool ignore) override;
  Status make_tool_window(const std::string& label) override;
  Status place_topmost(const std::string& label, const Rect& rect) override;
  Status raise_topmost(const std::string& label) override;
  Status close(const std::string& label) override;
  void set_event_handler(EventHandler handler) override { handler_ = std::move(handler); }

  // Test controls.
  // The user presses the window's close button; true when the window was closed (destroyed).
  bool request_close(const std::string& label);
  // The user minimises / restores / hides the window by other means than the host.
  void user_set(const std::string& label, bool visible, bool minimised);
  std::optional<FakeWindowState> state(const std::string& label) const;
  std::vector<std::string> labels() const;
  // exists() for the fake's own any-thread operations (event delivery): no main-thread check.
  bool holds(const std::string& label) const;

 private:
  // Looks the window up, records the call and answers the injected failure.
  Result<FakeWindowState*> begin(const std::string& op, const std::string& label);

  void check_main_thread(const char* op) const;

  FakeLog& log_;
  std::thread::id main_thread_;
  mutable std::mutex mutex_;  // place_topmost and raise_topmost come from other threads
  std::map<std::string, FakeWindowState> windows_;
  EventHandler handler_;
};

}  // namespace zestrel::platform::fake
