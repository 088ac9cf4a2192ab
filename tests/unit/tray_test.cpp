// Tray menu: texts, check marks, identifiers and the actions of its items.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "display/display_state.h"
#include "platform/fake/fake_platform.h"
#include "test_windows.h"
#include "tray/tray.h"

namespace zestrel::tray {
namespace {

using display::DisplayChoice;
using platform::Menu;
using platform::MenuItem;

// One line per entry: kind, id, text and check mark; submenus indented.
std::vector<std::string> describe(const Menu& menu, const std::string& indent = "") {
  std::vector<std::string> out;
  for (const auto& item : menu) {
    switch (item.kind) {
      case MenuItem::Kind::Item: out.push_back(indent + "item " + item.id + " " + item.text); break;
      case MenuItem::Kind::Check:
        out.push_back(indent + (item.checked ? "[x] " : "[ ] ") + item.id + " " + item.text);
        break;
      case MenuItem::Kind::Separator: out.push_back(indent + "---"); break;
      case MenuItem::Kind::Submenu: {
        out.push_back(indent + "sub " + item.text);
        for (auto& line : describe(item.children, indent + "  ")) out.push_back(line);
        break;
      }
    }
    EXPECT_TRUE(item.enabled);
  }
  return out;
}

struct TrayFixture : testing::Test {
  platform::fake::FakePlatform fake;
  App app{fake.platform()};
  display::DisplayState& state = app.display;

  void SetUp() override {
    fake.displays.set_monitors({{"A", 0, 0, 1920, 1080, true}, {"B", 1920, 0, 1280, 1024, false}});
    create_host_windows(fake);
    ASSERT_TRUE(create_tray(app).ok());
  }
  std::vector<std::string> menu() { return describe(fake.tray.state("main")->spec.menu); }
};

TEST_F(TrayFixture, StartsWaitingWithTheFullMenuAndOpensTheMenuOnlyOnTheRightButton) {
  const auto& spec = fake.tray.state("main")->spec;
  EXPECT_EQ(spec.tooltip, "Zestrel \u2013 \u010dak\u00e1 na mobil");
  const auto waiting = tray_image(TrayLook::Waiting);
  EXPECT_EQ(spec.png, std::vector<std::uint8_t>(waiting.begin(), waiting.end()));
  EXPECT_FALSE(spec.menu_on_left_click);
  EXPECT_EQ(menu(), (std::vector<std::string>{
                        "item show_qr Zobrazi\u0165 QR",
                        "item disconnect Odpoji\u0165 mobil",
                        "sub Obrazovka",
                        "  [x] display_auto Automaticky",
                        "  [ ] display_0 Monitor 1 (1920\u00d71080)",
                        "  [ ] display_1 Monitor 2 (1280\u00d71024)",
                        "[ ] autostart Spusti\u0165 po prihl\u00e1sen\u00ed",
                        "---",
                        "item quit Ukon\u010di\u0165",
                    }));
}

TEST_F(TrayFixture, ChoosingADisplayMovesTheCheckMarkAtOnce) {
  fake.log.clear();
  fake.tray.choose("main", "display_1");
  EXPECT_EQ(state.choice(), DisplayChoice::fixed(1));
  EXPECT_EQ(menu()[3], "  [ ] display_auto Automaticky");
  EXPECT_EQ(menu()[5], "  [x] display_1 Monitor 2 (1280\u00d71024)");
  fake.tray.choose("main", "display_+0");
  EXPECT_EQ(state.choice(), DisplayChoice::fixed(0));
  EXPECT_EQ(menu()[4], "  [x] display_0 Monitor 1 (1920\u00d71080)");
  fake.tray.choose("main", "display_auto");
  EXPECT_EQ(state.choice(), DisplayChoice::automatic());
  EXPECT_EQ(menu()[3], "  [x] display_auto Automaticky");
  // The overlay is not moved here; that is the watcher's job.
  EXPECT_TRUE(fake.log.with_prefix("windows.place_topmost").empty());
}

TEST_F(TrayFixture, MalformedDisplayIdentifiersAreIgnored) {
  fake.tray.choose("main", "display_1");
  for (const char* id : {"display_", "display_x", "display_+", "display_-1", "display_1x", "display_ 1",
                         "display_18446744073709551616", "display_99999999999999999999", "displays_1", "other"}) {
    fake.tray.choose("main", id);
    EXPECT_EQ(state.choice(), DisplayChoice::fixed(1)) << id;
  }
}

TEST(ParseDisplayId, ReadsUnsignedDecimalsThatFitAMachineWord) {
  constexpr auto max = std::numeric_limits<std::size_t>::max();
  EXPECT_EQ(parse_display_id("display_0"), 0u);
  EXPECT_EQ(parse_display_id("display_+2"), 2u);
  EXPECT_EQ(parse_display_id("display_007"), 7u);
  EXPECT_EQ(parse_display_id("display_" + std::to_string(max)), max);
  EXPECT_EQ(parse_display_id("display_18446744073709551616"), std::nullopt);  // max + 1
  for (const char* id : {"display_", "display_x", "display_+", "display_++1", "display_-0", "display_auto"})
    EXPECT_EQ(parse_display_id(id), std::nullopt) << id;
}

TEST_F(TrayFixture, ItemActions) {
  fake.tray.left_click("main");
  EXPECT_TRUE(fake.windows.state("pairing")->visible);
  EXPECT_TRUE(fake.windows.state("pairing")->focused);
  fake.windows.user_set("pairing", false, false);  // closed (hidden) by the presenter
  fake.tray.choose("main", "show_qr");
  EXPECT_TRUE(fake.windows.state("pairing")->visible);
  fake.windows.user_set("pairing", true, true);  // minimised
  fake.tray.left_click("main");
  EXPECT_FALSE(fake.windows.state("pairing")->minimised);
  EXPECT_TRUE(fake.windows.state("pairing")->focused);

  fake.tray.choose("main", "disconnect");
  EXPECT_EQ(fake.pages.delivered(),
            (std::vector<platform::fake::DeliveredEvent>{{"overlay", "zestrel://disconnect-phone", "null"}}));

  EXPECT_FALSE(fake.shell.exit_code());
  fake.tray.choose("main", "quit");
  EXPECT_EQ(fake.shell.exit_code(), 0);
}

TEST_F(TrayFixture, StartAtLoginIsTurnedOnAndOffAndTheMarkShowsWhatIsSet) {
  const std::string off = "[ ] autostart Spusti\u0165 po prihl\u00e1sen\u00ed";
  const std::string on = "[x] autostart Spusti\u0165 po prihl\u00e1sen\u00ed";
  fake.tray.choose("main", "autostart");
  EXPECT_TRUE(fake.autostart.enabled());
  EXPECT_EQ(menu()[6], on);
  fake.tray.choose("main", "autostart");
  EXPECT_FALSE(fake.autostart.enabled());
  EXPECT_EQ(menu()[6], off);
  // A refused change leaves it off, and the mark says so.
  fake.log.fail("autostart.set on");
  fake.tray.choose("main", "autostart");
  EXPECT_FALSE(fake.autostart.enabled());
  EXPECT_EQ(menu()[6], off);
  EXPECT_EQ(fake.log.with_prefix("autostart.set"), (std::vector<std::string>{"autostart.set on", "autostart.set off", "autostart.set on"}));
  // The menu's other items are where they were: quit is still the last.
  EXPECT_EQ(menu().back(), "item quit Ukon\u010di\u0165");
}

TEST(TrayWithoutStartAtLogin, HasNoSuchItem) {
  platform::fake::FakePlatform fake;
  fake.displays.set_monitors({{"A", 0, 0, 1920, 1080, true}});
  platform::Platform p = fake.platform();
  p.autostart = nullptr;
  App app{p};
  ASSERT_TRUE(create_tray(app).ok());
  const auto lines = describe(fake.tray.state("main")->spec.menu);
  EXPECT_EQ(lines.size(), 7u);  // show_qr, disconnect, Obrazovka with two items, separator, quit
  for (const auto& line : lines) EXPECT_EQ(line.find("autostart"), std::string::npos) << line;
  fake.tray.choose("main", "autostart");  // an identifier the menu does not offer is ignored
  EXPECT_FALSE(fake.autostart.enabled());
}

TEST(TrayOnALimitedSession, SaysWhatDoesNotWorkAboveTheMenuAndKeepsSaying) {
  platform::fake::FakePlatform fake;
  fake.displays.set_monitors({{"A", 0, 0, 1920, 1080, true}});
  platform::Platform p = fake.platform();
  p.autostart = nullptr;
  p.limits.no_slide_keys = true;
  p.limits.no_keyboard_watch = true;
  App app{p};
  ASSERT_TRUE(create_tray(app).ok());
  auto menu = [&] { return fake.tray.state("main")->spec.menu; };
  ASSERT_GE(menu().size(), 4u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(menu()[i].kind, MenuItem::Kind::Item);
    EXPECT_FALSE(menu()[i].enabled) << menu()[i].text;
  }
  EXPECT_EQ(menu()[0].text, "Prep\u00ednanie sn\u00edmok z mobilu tu nie je dostupn\u00e9");
  EXPECT_EQ(menu()[1].text, "Zmena sn\u00edmky na kl\u00e1vesnici nezma\u017ee kresbu");
  EXPECT_EQ(menu()[2].kind, MenuItem::Kind::Separator);
  EXPECT_EQ(menu()[3].id, "show_qr");
  // A rebuilt menu says it again; one limit gives one note.
  app.platform.limits.no_keyboard_watch = false;
  rebuild_tray_menu(app);
  EXPECT_EQ(menu()[0].text, NOTE_NO_SLIDE_KEYS);
  EXPECT_EQ(menu()[1].kind, MenuItem::Kind::Separator);
  EXPECT_EQ(menu()[2].id, "show_qr");
}

// Limits that the test changes, as a desktop's permission granted after start-up would.
struct TestLiveLimits final : platform::LiveLimits {
  platform::SessionLimits now;
  std::function<void()> listener;
  platform::SessionLimits current() const override { return now; }
  void on_change(std::function<void()> l) override { listener = std::move(l); }
};

TEST(TrayOnALimitedSession, FollowsLimitsThatChangeAfterStartUp) {
  platform::fake::FakePlatform fake;
  fake.displays.set_monitors({{"A", 0, 0, 1920, 1080, true}});
  TestLiveLimits live;
  live.now.no_slide_keys = true;
  platform::Platform p = fake.platform();
  p.autostart = nullptr;
  p.live_limits = &live;
  App app{p};
  ASSERT_TRUE(create_tray(app).ok());
  auto menu = [&] { return fake.tray.state("main")->spec.menu; };
  EXPECT_EQ(menu()[0].text, NOTE_NO_SLIDE_KEYS);
  ASSERT_TRUE(live.listener);
  // Allowed: the note goes at once, and the overlay page hears that the phones' tools changed.
  fake.log.clear();
  live.now.no_slide_keys = false;
  live.listener();
  EXPECT_EQ(menu()[0].id, "show_qr");
  EXPECT_EQ(fake.log.with_prefix("pages.emit_to"),
            (std::vector<std::string>{"pages.emit_to overlay zestrel://tools-changed"}));
  // Taken back: it comes again.
  live.now.no_slide_keys = true;
  live.listener();
  EXPECT_EQ(menu()[0].text, NOTE_NO_SLIDE_KEYS);
}

TEST_F(TrayFixture, AFailedMonitorQueryKeepsTheOldMenu) {
  const auto before = menu();
  fake.displays.set_monitors({{"A", 0, 0, 800, 600, true}});
  fake.log.fail("displays.monitors");
  fake.tray.choose("main", "display_0");
  EXPECT_EQ(menu(), before);
  fake.log.heal("displays.monitors");
  rebuild_tray_menu(app);
  EXPECT_EQ(menu().size(), 8u);
  EXPECT_EQ(menu()[4], "  [x] display_0 Monitor 1 (800\u00d7600)");
}

TEST(TrayCreation, FailsWhenTheMonitorsCannotBeRead) {
  platform::fake::FakePlatform fake;
  App app(fake.platform());
  fake.log.fail("displays.monitors");
  EXPECT_FALSE(create_tray(app).ok());
  EXPECT_FALSE(fake.tray.exists("main"));
}

TEST(TrayImages, AreThreeDistinct32By32RgbaPngs) {
  for (auto look : {TrayLook::Waiting, TrayLook::Connected, TrayLook::Offline}) EXPECT_TRUE(is_tray_png(tray_image(look)));
  std::vector<std::uint8_t> broken(tray_image(TrayLook::Waiting).begin(), tray_image(TrayLook::Waiting).end());
  broken[1] = 'Q';
  EXPECT_FALSE(is_tray_png(broken));
}

}  // namespace
}  // namespace zestrel::tray
