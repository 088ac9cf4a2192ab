// Keyboard slide changes: which keys count, the hook thread on the fake observer, the spacing.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "keyboard/keyboard.h"
#include "platform/fake/fake_platform.h"
#include "test_windows.h"

namespace zestrel::keyboard {
namespace {

using platform::KeyEvent;
using namespace std::chrono_literals;

TEST(SlideKeys, PressesOfTheThirteenTypedKeysCount) {
  for (auto key : SLIDE_KEYS) {
    EXPECT_TRUE(is_slide_change({key, 0, true, false})) << int(key);
    EXPECT_FALSE(is_slide_change({key, 0, false, false})) << "release " << int(key);
    EXPECT_FALSE(is_slide_change({key, 0, true, true})) << "injected " << int(key);
  }
  for (auto key : {KeyCode::Escape, KeyCode::F5, KeyCode::Other, KeyCode{'A'}, KeyCode{'0'}, KeyCode{'9'}})
    EXPECT_FALSE(is_slide_change({key, 0, true, false})) << int(key);
}

// The forwarder on a queue that already holds the notices, with the clock answering the given
// times in order; answers how many events reached the overlay.
std::size_t forward(const std::vector<int>& at_ms) {
  platform::fake::FakePlatform fake;
  create_host_windows(fake);
  SlideKeyQueue queue;
  for (std::size_t i = 0; i < at_ms.size(); ++i) queue.push();
  queue.close();
  std::size_t next = 0;
  const auto origin = std::chrono::steady_clock::time_point{} + 1h;
  slide_forwarder(queue, fake.pages, [&] { return origin + std::chrono::milliseconds(at_ms.at(next++)); });
  EXPECT_EQ(next, at_ms.size());
  for (const auto& e : fake.pages.delivered()) {
    EXPECT_EQ(e.label, "overlay");
    EXPECT_EQ(e.event, "zestrel://slide-changed");
  }
  return fake.pages.delivered().size();
}

TEST(SlideForwarder, EmitsAtMostOneEventPer100Ms) {
  struct Case {
    std::vector<int> at_ms;
    std::size_t events;
  };
  for (const auto& c : {Case{{0}, 1}, Case{{0, 60, 120}, 2}, Case{{0, 50}, 1}, Case{{0, 150}, 2}, Case{{0, 99, 100}, 2},
                        Case{{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110}, 2}, Case{{0, 100, 200, 300}, 4}}) {
    EXPECT_EQ(forward(c.at_ms), c.events) << testing::PrintToString(c.at_ms);
  }
}

TEST(SlideForwarder, EndsWhenTheQueueIsClosed) {
  platform::fake::FakePlatform fake;
  SlideKeyQueue queue;
  std::thread forwarder([&] { slide_forwarder(queue, fake.pages, [] { return std::chrono::steady_clock::now(); }); });
  queue.close();
  forwarder.join();
  EXPECT_TRUE(fake.pages.delivered().empty());
}

TEST(KeyHook, QueuesOneNoticePerTypedSlideKeyPress) {
  platform::fake::FakePlatform fake;
  SlideKeyQueue queue;
  std::ostringstream log;
  std::thread hook([&] { run_key_hook(fake.key_observer, queue, log); });
  for (const KeyEvent e : {KeyEvent{KeyCode::Right, 114, true, false}, KeyEvent{KeyCode::Right, 114, false, false},
                           KeyEvent{KeyCode::Right, 114, true, true}, KeyEvent{KeyCode::Escape, 9, true, false},
                           KeyEvent{KeyCode::N, 57, true, false}, KeyEvent{KeyCode::N, 57, true, false}})
    fake.key_observer.press(e);
  fake.key_observer.close();
  hook.join();
  queue.close();
  int notices = 0;
  while (queue.wait()) ++notices;
  EXPECT_EQ(notices, 3);
  EXPECT_EQ(log.str(), "");
}

TEST(KeyHook, WritesOneLineWhenKeysCannotBeObserved) {
  platform::fake::FakePlatform fake;
  fake.key_observer.set_unavailable("no XInput 2.2 on this X server");
  SlideKeyQueue queue;
  std::ostringstream log;
  run_key_hook(fake.key_observer, queue, log);
  EXPECT_EQ(log.str(),
            "zestrel: keyboard hook unavailable, keyboard slide changes won't clear ink: no XInput 2.2 on this X server\n");
}

}  // namespace
}  // namespace zestrel::keyboard
