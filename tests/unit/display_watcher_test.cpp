// The display watcher's passes and the slideshow detection, on the fake backend.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "display/display.h"
#include "platform/fake/fake_platform.h"
#include "test_windows.h"
#include "tray/tray.h"

namespace zestrel::display {
namespace {

using platform::ForegroundWindow;
using platform::Monitor;
using platform::Rect;
using platform::fake::DeliveredEvent;

const Monitor kLeft{"L", 0, 0, 1920, 1080, true};
const Monitor kRight{"R", 1920, 0, 1280, 1024, false};

ForegroundWindow window(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::string cls = "soffice") {
  return {std::move(cls), x, y, w, h};
}
ForegroundWindow covering(const Monitor& m, std::string cls = "soffice") {
  return window(m.x, m.y, std::int32_t(m.width), std::int32_t(m.height), std::move(cls));
}

struct WatcherFixture : testing::Test {
  platform::fake::FakePlatform fake;
  App app{fake.platform()};
  DisplayState& state = app.display;
  DisplayWatcher watcher{app};

  void SetUp() override {
    fake.displays.set_monitors({kLeft, kRight});
    create_host_windows(fake);
    ASSERT_TRUE(tray::create_tray(app).ok());
  }

  // One pass on a thread of its own, as the watcher runs, while this thread plays the main thread:
  // it answers what the pass asks there and then runs what the pass posted. Answers the log of the pass.
  std::vector<std::string> pass() {
    fake.log.clear();
    fake.pages.clear_delivered();
    std::atomic<bool> done = false;
    std::thread watcher_thread([&] {
      watcher.pass();
      done = true;
    });
    while (!done) {
      fake.shell.run_pending();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    watcher_thread.join();
    fake.shell.run_pending();
    std::vector<std::string> out;
    for (const auto& e : fake.log.entries())
      if (e.rfind("windows.place_topmost", 0) == 0 || e.rfind("windows.raise_topmost", 0) == 0 ||
          e.rfind("pages.", 0) == 0 || e.rfind("tray.set_menu", 0) == 0)
        out.push_back(e);
    return out;
  }
  std::string menu_line(std::size_t i) {
    const auto& item = fake.tray.state("main")->spec.menu[2].children.at(i);
    return (item.checked ? "[x] " : "[ ] ") + item.text;
  }
};

const std::string kPlaceLeft = "windows.place_topmost 0,0 1920x1080 overlay";
const std::string kPlaceRight = "windows.place_topmost 1920,0 1280x1024 overlay";
const std::string kRaise = "windows.raise_topmost overlay";
const std::string kEvent = "pages.emit_to overlay zestrel://display-changed";
const std::string kMenu = "tray.set_menu main";

TEST_F(WatcherFixture, FirstPassPlacesSilentlyThenOnlyRaises) {
  EXPECT_EQ(pass(), (std::vector<std::string>{kPlaceLeft, kMenu}));
  EXPECT_EQ(state.layout(), (std::vector<MonitorRect>{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}}));
  EXPECT_EQ(pass(), (std::vector<std::string>{kRaise}));
  EXPECT_TRUE(fake.pages.delivered().empty());
}

TEST_F(WatcherFixture, FirstPassGoesStraightToARunningSlideshow) {
  fake.foreground.set_foreground(covering(kRight));
  EXPECT_EQ(pass(), (std::vector<std::string>{kPlaceRight, kMenu}));
  EXPECT_EQ(state.current(), 1u);
}

TEST_F(WatcherFixture, ASlideshowMovesTheOverlayOnceAndItStaysThere) {
  pass();
  fake.foreground.set_foreground(covering(kRight));
  EXPECT_EQ(pass(), (std::vector<std::string>{kPlaceRight, kEvent}));
  EXPECT_EQ(fake.pages.delivered(), (std::vector<DeliveredEvent>{{"overlay", "zestrel://display-changed", "null"}}));
  EXPECT_EQ(pass(), (std::vector<std::string>{kRaise}));
  // Another program that does not fill display 1, then no active window at all: sticky.
  fake.foreground.set_foreground(window(100, 100, 800, 600));
  EXPECT_EQ(pass(), (std::vector<std::string>{kRaise}));
  fake.foreground.set_foreground(std::nullopt);
  EXPECT_EQ(pass(), (std::vector<std::string>{kRaise}));
  EXPECT_EQ(state.current(), 1u);
}

TEST_F(WatcherFixture, ALayoutChangeRePlacesOnTheSameIndexAndRebuildsTheMenu) {
  pass();
  fake.displays.set_monitors({{"L", 0, 0, 2560, 1440, true}, kRight});
  EXPECT_EQ(pass(), (std::vector<std::string>{"windows.place_topmost 0,0 2560x1440 overlay", kEvent, kMenu}));
  EXPECT_EQ(menu_line(1), "[ ] Monitor 1 (2560\u00d71440)");
}

TEST_F(WatcherFixture, AFixedChoiceWinsOverTheSlideshowWithoutLookingAtIt) {
  pass();
  fake.foreground.set_foreground(covering(kRight));
  state.set_choice(DisplayChoice::fixed(0));
  EXPECT_EQ(pass(), (std::vector<std::string>{kRaise}));
  EXPECT_TRUE(fake.log.with_prefix("foreground.").empty());
  state.set_choice(DisplayChoice::fixed(1));
  EXPECT_EQ(pass(), (std::vector<std::string>{kPlaceRight, kEvent}));
}

TEST_F(WatcherFixture, AFixedChoiceWhoseDisplayWentIsResetToAutomatic) {
  pass();
  state.set_choice(DisplayChoice::fixed(1));
  pass();
  fake.tray.choose("main", "display_1");
  EXPECT_EQ(menu_line(2), "[x] Monitor 2 (1280\u00d71024)");
  fake.displays.set_monitors({kLeft});
  EXPECT_EQ(pass(), (std::vector<std::string>{kPlaceLeft, kEvent, kMenu}));
  EXPECT_EQ(state.choice(), DisplayChoice::automatic());
  EXPECT_EQ(state.current(), 0u);
  EXPECT_EQ(menu_line(0), "[x] Automaticky");
  EXPECT_EQ(fake.tray.state("main")->spec.menu[2].children.size(), 2u);
}

TEST_F(WatcherFixture, AChoiceBeyondTheListIsResetEvenWithAnUnchangedLayout) {
  pass();
  state.set_choice(DisplayChoice::fixed(7));
  EXPECT_EQ(pass(), (std::vector<std::string>{kRaise, kMenu}));
  EXPECT_EQ(state.choice(), DisplayChoice::automatic());
}

TEST_F(WatcherFixture, PassesMakeMainThreadCallsOnlyOnTheMainThread) {
  fake.log.clear();
  for (int i = 0; i < 3; ++i) {
    if (i == 1) fake.foreground.set_foreground(covering(kRight));
    pass();
    for (const auto& e : fake.log.entries()) EXPECT_NE(e.rfind("thread.off_main", 0), 0u) << e;
  }
}

TEST_F(WatcherFixture, PassesAreSkippedWithoutOverlayOrMonitors) {
  pass();
  fake.displays.set_monitors({});
  EXPECT_TRUE(pass().empty());
  fake.displays.set_monitors({kLeft, kRight});
  fake.log.fail("displays.monitors");
  EXPECT_TRUE(pass().empty());
  fake.log.heal("displays.monitors");
  fake.windows.request_close("overlay");
  EXPECT_TRUE(pass().empty());
  EXPECT_EQ(state.layout().size(), 2u);
}

TEST_F(WatcherFixture, AnErrorWhilePlacingStillEmitsTheEvent) {
  pass();
  fake.log.fail("windows.place_topmost 1920,0 1280x1024 overlay");
  fake.foreground.set_foreground(covering(kRight));
  EXPECT_EQ(pass(), (std::vector<std::string>{kPlaceRight, kEvent}));
  EXPECT_EQ(state.current(), 1u);
}

// find_slideshow_display on its own.
struct SlideshowFixture : testing::Test {
  platform::fake::FakePlatform fake;
  std::vector<MonitorRect> layout{to_monitor_rect(kLeft), to_monitor_rect(kRight)};
  std::optional<std::size_t> find(std::optional<ForegroundWindow> w) {
    fake.foreground.set_foreground(std::move(w));
    return find_slideshow_display(fake.foreground, layout);
  }
};

TEST_F(SlideshowFixture, EdgesUpToTwoPixelsInsideStillCover) {
  struct Case {
    int left, top, right, bottom;  // inset of each edge from display 2's edges
    bool covers;
  };
  for (const Case c : {Case{0, 0, 0, 0, true}, {2, 2, 2, 2, true}, {-8, -8, -8, -8, true}, {3, 0, 0, 0, false},
                       {0, 3, 0, 0, false}, {0, 0, 3, 0, false}, {0, 0, 0, 3, false}}) {
    const auto w = window(kRight.x + c.left, kRight.y + c.top, std::int32_t(kRight.width) - c.left - c.right,
                          std::int32_t(kRight.height) - c.top - c.bottom);
    EXPECT_EQ(find(w), c.covers ? std::optional<std::size_t>(1) : std::nullopt)
        << c.left << " " << c.top << " " << c.right << " " << c.bottom;
  }
}

TEST_F(SlideshowFixture, AWindowSpanningBothDisplaysSelectsTheFirst) {
  EXPECT_EQ(find(window(0, 0, 1920 + 1280, 1080)), 0u);
}

TEST_F(SlideshowFixture, HugeRectanglesDoNotWrap) {
  EXPECT_EQ(find(window(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min(),
                        std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max())),
            std::nullopt);
}

TEST_F(SlideshowFixture, TaskbarDesktopAndOwnWindowsNeverDecide) {
  auto desktop = covering(kRight, "Nautilus");
  desktop.desktop_shell = true;
  EXPECT_EQ(find(desktop), std::nullopt);
  auto own = covering(kRight, "Zestrel");
  own.own_process = true;
  EXPECT_EQ(find(own), std::nullopt);
  fake.log.fail("foreground.window");
  EXPECT_EQ(find(covering(kRight)), std::nullopt);
}

// A maximised window on a display without a taskbar: its rectangle, invisible borders included,
// covers the whole display, yet it is an ordinary program's.
TEST_F(SlideshowFixture, AMaximisedWindowIsNotASlideshow) {
  auto browser = window(kRight.x - 8, kRight.y - 8, std::int32_t(kRight.width) + 16, std::int32_t(kRight.height) + 16);
  EXPECT_EQ(find(browser), 1u);
  browser.maximised = true;
  EXPECT_EQ(find(browser), std::nullopt);
}

TEST_F(SlideshowFixture, APresenterViewLooksAtItsSlideshowWindow) {
  auto podium = covering(kLeft, "PodiumParent");
  podium.presenter_view = true;
  fake.foreground.set_presenter_slideshow(Rect{1920, 0, 1280, 1024});
  EXPECT_EQ(find(podium), 1u);
  // Without a visible slideshow window the presenter view's own rectangle counts.
  fake.foreground.set_presenter_slideshow(std::nullopt);
  EXPECT_EQ(find(podium), 0u);
  fake.foreground.set_presenter_slideshow(Rect{1920, 0, 1280, 1024});
  fake.log.fail("foreground.presenter_slideshow_window");
  EXPECT_EQ(find(podium), 0u);
  // Only the presenter view looks for it.
  fake.log.heal("foreground.presenter_slideshow_window");
  fake.log.clear();
  EXPECT_EQ(find(covering(kLeft, "PodiumParent")), 0u);
  EXPECT_TRUE(fake.log.with_prefix("foreground.presenter").empty());
}

TEST(InitCurrentDisplay, FindsThePrimaryByItsTopLeftCornerAndKeepsCurrentOtherwise) {
  platform::fake::FakePlatform fake;
  App app(fake.platform());
  DisplayState& state = app.display;
  fake.displays.set_monitors({kRight, {"L", 0, 0, 1920, 1080, true}});
  init_current_display(app);
  EXPECT_EQ(state.current(), 1u);
  fake.displays.set_monitors({kLeft, kRight});
  fake.log.fail("displays.primary_monitor");
  init_current_display(app);
  EXPECT_EQ(state.current(), 1u);
  fake.log.heal("displays.primary_monitor");
  fake.displays.set_monitors({{"L", 0, 0, 1920, 1080, false}, kRight});  // no primary
  init_current_display(app);
  EXPECT_EQ(state.current(), 1u);
}

}  // namespace
}  // namespace zestrel::display
