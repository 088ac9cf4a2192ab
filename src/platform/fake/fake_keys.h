#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/fake/fake_log.h"
#include "platform/keys.h"

namespace zestrel::platform::fake {

class FakeKeyObserver final : public KeyObserver {
 public:
  explicit FakeKeyObserver(FakeLog& log) : log_(log) {}

  // Blocks, calling on_key for every key the test presses, until close(). Fails at once when the
  // test made observation unavailable.
  Status observe(OnKey on_key) override;

  // Test controls.
  void set_unavailable(std::string reason) { unavailable_ = std::move(reason); }
  void press(KeyEvent event);  // delivered on the observing thread
  void close();                // observe() returns
  bool observing() const;

 private:
  FakeLog& log_;
  std::optional<std::string> unavailable_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<KeyEvent> queue_;
  bool closed_ = false;
  bool observing_ = false;
};

// One tap as the injector was told it: the key, and whether Shift was held around it.
struct FakeChord {
  KeyCode key = KeyCode::Other;
  bool shift = false;
  bool operator==(const FakeChord&) const = default;
};

class FakeKeyInjector final : public KeyInjector {
 public:
  explicit FakeKeyInjector(FakeLog& log) : log_(log) {}

  using KeyInjector::tap;
  // Logged as "keys.tap <code>", or "keys.tap shift+<code>" with Shift held (decimal key codes).
  Status tap(KeyCode key, bool shift) override;

  // The keys of every tap, in order, Shift or not.
  std::vector<KeyCode> taps() const;
  // Every tap with its Shift, in order.
  std::vector<FakeChord> chords() const {
    std::lock_guard lock(mutex_);
    return chords_;
  }

 private:
  FakeLog& log_;
  mutable std::mutex mutex_;
  std::vector<FakeChord> chords_;
};

}  // namespace zestrel::platform::fake
