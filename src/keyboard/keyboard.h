// Slide changes made on the keyboard: a thread observes every key of the desktop and queues a
// notice for each press of a slide key; a forwarder thread turns the notices into
// "zestrel://slide-changed" events for the overlay page, at most one per 100 ms.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <optional>

#include "lib/app.h"
#include "platform/platform.h"

namespace zestrel::keyboard {

using platform::KeyCode;

inline constexpr std::array<KeyCode, 13> SLIDE_KEYS = {
    KeyCode::Backspace, KeyCode::Enter, KeyCode::Space, KeyCode::PageUp, KeyCode::PageDown,
    KeyCode::End,       KeyCode::Home,  KeyCode::Left,  KeyCode::Up,     KeyCode::Right,
    KeyCode::Down,      KeyCode::N,     KeyCode::P,
};

inline constexpr std::chrono::milliseconds SLIDE_EVENT_MIN_GAP_MS{100};

// A press (auto-repeat included) of a slide key that a person typed; modifiers are not looked at.
bool is_slide_change(const platform::KeyEvent& event);

// Unbounded first-in first-out queue of empty notices from the hook thread to the forwarder.
class SlideKeyQueue {
 public:
  void push();
  // Waits for the next notice; false once the queue is closed and drained.
  bool wait();
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::size_t pending_ = 0;
  bool closed_ = false;
};

// The spacing rule: a notice passes when no event was emitted yet or at least
// SLIDE_EVENT_MIN_GAP_MS have passed since the last emitted one. Dropped notices are not remembered.
class SlideEventSpacing {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  bool admit(TimePoint now);

 private:
  std::optional<TimePoint> last_emitted_;
};

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// The hook thread's body: observes keys until observation ends. When keys cannot be observed it
// writes the "keyboard hook unavailable" line to log and returns.
void run_key_hook(platform::KeyObserver& observer, SlideKeyQueue& sender, std::ostream& log);

// The forwarder thread's body: runs until the queue is closed.
void slide_forwarder(SlideKeyQueue& receiver, platform::Pages& pages, const Clock& clock);

// Start-up: publishes the queue's sending end once per process and starts the hook and forwarder
// threads (the process stops with "failed to spawn thread" if either cannot start). A second call
// does nothing.
platform::Status install_keyboard_hook(App& app);

}  // namespace zestrel::keyboard
