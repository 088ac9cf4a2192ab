#include "keyboard/keyboard.h"

#include <algorithm>
#include <atomic>
#include <iostream>
#include <sstream>
#include <memory>

#include "lib/names.h"
#include "worker/worker.h"

namespace zestrel::keyboard {

bool is_slide_change(const platform::KeyEvent& event) {
  return event.down && !event.injected && std::find(SLIDE_KEYS.begin(), SLIDE_KEYS.end(), event.key) != SLIDE_KEYS.end();
}

void SlideKeyQueue::push() {
  {
    std::lock_guard lock(mutex_);
    ++pending_;
  }
  wake_.notify_one();
}

bool SlideKeyQueue::wait() {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [&] { return pending_ > 0 || closed_; });
  if (pending_ == 0) return false;
  --pending_;
  return true;
}

void SlideKeyQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  wake_.notify_all();
}

bool SlideEventSpacing::admit(TimePoint now) {
  if (last_emitted_ && now - *last_emitted_ < SLIDE_EVENT_MIN_GAP_MS) return false;
  last_emitted_ = now;
  return true;
}

void run_key_hook(platform::KeyObserver& observer, SlideKeyQueue& sender, std::ostream& log) {
  auto observed = observer.observe([&sender](const platform::KeyEvent& event) {
    if (is_slide_change(event)) sender.push();
  });
  if (!observed) {
    log << "zestrel: keyboard hook unavailable, keyboard slide changes won't clear ink: " << observed.error().message
        << "\n";
    log.flush();
  }
}

void slide_forwarder(SlideKeyQueue& receiver, platform::Pages& pages, const Clock& clock) {
  SlideEventSpacing spacing;
  while (receiver.wait()) {
    if (!spacing.admit(clock())) continue;
    platform::ignore(pages.emit_to(OVERLAY_LABEL, SLIDE_CHANGED_EVENT, "null"));
  }
}

namespace {
// The sending end, published once per process and never cleared.
std::atomic<SlideKeyQueue*> slide_key_sender{nullptr};
}  // namespace

platform::Status install_keyboard_hook(App& app) {
  const platform::Platform platform = app.platform;
  auto queue = std::make_unique<SlideKeyQueue>();
  SlideKeyQueue* expected = nullptr;
  if (!slide_key_sender.compare_exchange_strong(expected, queue.get())) return {};
  SlideKeyQueue* q = queue.release();  // lives until the process ends
  worker::spawn_worker([platform] {
    // Observation blocks for the life of the process; it returns only when the hook is unavailable,
    // with the line for the log.
    std::ostringstream log;
    run_key_hook(platform.key_observer, *slide_key_sender.load(), log);
    std::string line = log.str();
    while (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty()) worker::log_line(line);
  });
  worker::spawn_worker([platform, q] { slide_forwarder(*q, platform.pages, [] { return std::chrono::steady_clock::now(); }); });
  return {};
}

}  // namespace zestrel::keyboard
