// The presenter actions: the phone names an action, the host presses the allow-listed key; nothing
// else is ever pressed, and what is pressed is no keyboard slide change.
#include <gtest/gtest.h>

#include "commands/commands.h"
#include "keyboard/keyboard.h"
#include "lib/bridge.h"
#include "platform/fake/fake_platform.h"

namespace zestrel::commands {
namespace {

using platform::KeyCode;
using platform::fake::FakeChord;
using platform::fake::FakePlatform;

TEST(PressAction, EachActionTapsItsKeyWithShiftOnlyForStartHere) {
  const std::pair<const char*, FakeChord> table[] = {
      {"black", {KeyCode::B, false}},       {"white", {KeyCode::W, false}}, {"start", {KeyCode::F5, false}},
      {"start_here", {KeyCode::F5, true}}, {"end", {KeyCode::Escape, false}},
  };
  for (const auto& [action, chord] : table) {
    FakePlatform fake;
    App app(fake.platform());
    ASSERT_TRUE(press_action(app, action).ok()) << action;
    EXPECT_EQ(fake.key_injector.chords(), std::vector<FakeChord>{chord}) << action;
  }
}

TEST(PressAction, AnythingElseFailsWithTheValueAsReceivedAndPressesNothing) {
  FakePlatform fake;
  App app(fake.platform());
  for (const std::string action : {"Black", "black ", " end", "start-here", "startHere", "next", "B", "F5", "", "escape"}) {
    const auto answer = press_action(app, action);
    ASSERT_FALSE(answer.ok()) << action;
    EXPECT_EQ(answer.error().message, "unknown action " + action);
  }
  EXPECT_TRUE(fake.key_injector.chords().empty());
}

TEST(PressAction, AFailedInjectionIsTheCommandsError) {
  FakePlatform fake;
  App app(fake.platform());
  fake.log.fail("keys.tap shift+116");
  const auto answer = press_action(app, "start_here");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message, "fake failure: keys.tap shift+116");
  EXPECT_TRUE(press_action(app, "start").ok());
  EXPECT_EQ(fake.key_injector.chords(), (std::vector<FakeChord>{{KeyCode::F5, false}}));
}

TEST(PressAction, OurPressesAreNoKeyboardSlideChange) {
  // The keys come back to the keyboard watcher as injected, Shift included; and none of them is a
  // slide key even when a person types it.
  std::vector<KeyCode> keys = {KeyCode::Other};
  for (const auto& entry : action_keys()) keys.push_back(entry.key);
  for (const KeyCode key : keys) {
    for (const bool injected : {true, false}) {
      platform::KeyEvent event;
      event.key = key;
      event.injected = injected;
      EXPECT_FALSE(keyboard::is_slide_change(event)) << static_cast<int>(key) << " injected " << injected;
    }
  }
}

TEST(GetTools, NamesEveryActionWhereKeysReachOtherProgramsAndNoneWhereTheyDoNot) {
  FakePlatform fake;
  {
    App app(fake.platform());
    EXPECT_EQ(get_tools(app), nlohmann::json::parse(R"({"slide":true,"act":["black","white","start","start_here","end"]})"));
  }
  platform::Platform limited = fake.platform();
  limited.limits.no_slide_keys = true;
  App app(limited);
  EXPECT_EQ(get_tools(app), nlohmann::json::parse(R"({"slide":false,"act":[]})"));

  // Where the session's limits change after start-up (a permission asked for at start), the
  // answer follows them.
  struct Live final : platform::LiveLimits {
    platform::SessionLimits now;
    platform::SessionLimits current() const override { return now; }
    void on_change(std::function<void()>) override {}
  } live;
  platform::Platform granted = limited;
  granted.live_limits = &live;
  App later(granted);
  EXPECT_EQ(get_tools(later)["slide"], true);
  live.now.no_slide_keys = true;
  EXPECT_EQ(get_tools(later), nlohmann::json::parse(R"({"slide":false,"act":[]})"));
}

TEST(PressAction, TheBridgeCarriesBothCommandsAndChecksTheActionArgument) {
  FakePlatform fake;
  App app(fake.platform());
  Bridge bridge(app, host_commands());
  auto post = [&](const std::string& json) { return bridge.handle({"overlay", json}); };

  for (const char* bad : {R"({"kind":"invoke","command":"press_action","args":{}})",
                          R"({"kind":"invoke","command":"press_action","args":{"action":1}})",
                          R"({"kind":"invoke","command":"press_action","args":{"action":["black"]}})"}) {
    const auto answer = post(bad);
    EXPECT_FALSE(answer.ok) << bad;
    EXPECT_NE(answer.text.find("action"), std::string::npos) << answer.text;
  }
  const auto unknown = post(R"({"kind":"invoke","command":"press_action","args":{"action":"B"}})");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.text, "unknown action B");
  EXPECT_TRUE(fake.key_injector.chords().empty());

  EXPECT_EQ(post(R"({"kind":"invoke","command":"press_action","args":{"action":"black"}})").text, "null");
  EXPECT_EQ(fake.key_injector.chords(), (std::vector<FakeChord>{{KeyCode::B, false}}));
  const auto tools = post(R"({"kind":"invoke","command":"get_tools","args":{}})");
  EXPECT_TRUE(tools.ok);
  EXPECT_EQ(nlohmann::json::parse(tools.text)["act"].size(), 5u);
}

}  // namespace
}  // namespace zestrel::commands
