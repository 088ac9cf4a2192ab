#include "platform/fake/fake_keys.h"

#include <string>

namespace zestrel::platform::fake {

Status FakeKeyObserver::observe(OnKey on_key) {
  log_.add("keys.observe");
  if (unavailable_) return unavailable(*unavailable_);
  std::unique_lock lock(mutex_);
  observing_ = true;
  wake_.notify_all();
  for (;;) {
    wake_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) break;
    const KeyEvent event = queue_.front();
    queue_.pop_front();
    lock.unlock();
    on_key(event);
    lock.lock();
  }
  observing_ = false;
  return {};
}

void FakeKeyObserver::press(KeyEvent event) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(event);
  }
  wake_.notify_all();
}

void FakeKeyObserver::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  wake_.notify_all();
}

bool FakeKeyObserver::observing() const {
  std::lock_guard lock(mutex_);
  return observing_;
}

Status FakeKeyInjector::tap(KeyCode key, bool shift) {
  const std::string code = std::to_string(static_cast<std::uint32_t>(key));
  if (auto st = log_.record("keys.tap " + (shift ? "shift+" + code : code)); !st) return st;
  std::lock_guard lock(mutex_);
  chords_.push_back({key, shift});
  return {};
}

std::vector<KeyCode> FakeKeyInjector::taps() const {
  std::lock_guard lock(mutex_);
  std::vector<KeyCode> keys;
  for (const auto& chord : chords_) keys.push_back(chord.key);
  return keys;
}

}  // namespace zestrel::platform::fake
