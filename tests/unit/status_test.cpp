// set_status: tray look and pairing-window actions across the typical lives of a session.
#include <gtest/gtest.h>

#include <vector>

#include "commands/set_status.h"
#include "display/display_state.h"
#include "platform/fake/fake_platform.h"
#include "tray/tray.h"

namespace zestrel::commands {
namespace {

using tray::TrayLook;

struct Step {
  const char* status;
  bool multi;
  TrayLook look;
  PairingAction action;
  bool pairing_shown;  // flags after the call
  bool had_phone;
};

void play(const std::vector<Step>& steps) {
  StatusState state;
  int n = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(testing::Message() << "step " << n++ << " \"" << s.status << "\"");
    const auto effect = record_status(state, s.status, s.multi);
    EXPECT_EQ(effect.look, s.look);
    EXPECT_EQ(effect.action, s.action);
    EXPECT_EQ(state.last_status, s.status);
    EXPECT_EQ(state.pairing_shown, s.pairing_shown);
    EXPECT_EQ(state.had_phone, s.had_phone);
  }
}

constexpr auto W = TrayLook::Waiting;
constexpr auto C = TrayLook::Connected;
constexpr auto O = TrayLook::Offline;
constexpr auto none = PairingAction::None;
constexpr auto present = PairingAction::Present;
constexpr auto minimise = PairingAction::Minimise;
constexpr auto attention = PairingAction::Attention;

TEST(SetStatus, SingleModeSessionPresentsOnceMinimisesOnceAndFlashesOnlyAfterAPhone) {
  play({
      {"connecting", false, W, none, false, false},
      {"waiting", false, W, present, true, false},
      {"waiting", false, W, none, true, false},
      {"paired", false, C, minimise, true, true},
      {"phone_away", false, C, none, true, true},
      {"paired", false, C, none, true, true},
      {"waiting", false, W, attention, true, false},
      {"waiting", false, W, none, true, false},
      {"connecting", false, W, none, true, false},
      {"waiting", false, W, none, true, false},  // a new code, no phone since: no flash
  });
}

TEST(SetStatus, OfflineLeavesTheFlagsSoTheReturnAfterAnOutageStillFlashes) {
  play({
      {"waiting", false, W, present, true, false},
      {"paired", false, C, minimise, true, true},
      {"offline", false, O, none, true, true},
      {"connecting", false, W, none, true, true},
      {"waiting", false, W, attention, true, false},
  });
}

TEST(SetStatus, MultiModeNeverMinimises) {
  play({
      {"waiting", true, W, present, true, false},
      {"paired", true, C, none, true, true},
      {"waiting", true, W, attention, true, false},
  });
}

TEST(SetStatus, AWordOutsideTheFiveLooksWaitingAndBecomesThePreviousWord) {
  play({
      {"paired", false, C, minimise, false, true},
      {"foo", false, W, none, false, true},
      {"Paired", false, W, none, false, true},  // exact, case-sensitive comparison
      {"paired", false, C, minimise, false, true},
      {"phone_away", false, C, none, false, true},
  });
}

TEST(SetStatus, AppliesTheLookAndRunsThePlannedWindowAction) {
  platform::fake::FakePlatform fake;
  display::DisplayState displays;
  ASSERT_TRUE(tray::create_tray(fake.platform(), displays, {}).ok());
  StatusState state;
  std::vector<std::string> calls;
  PairingWindowActions window{[&] { calls.push_back("present"); }, [&] { calls.push_back("minimise"); },
                              [&] { calls.push_back("attention"); }};
  auto tray_state = [&] { return fake.tray.state("main")->spec; };
  const auto waiting_png = tray_state().png;

  set_status(state, fake.tray, window, "waiting", false);
  set_status(state, fake.tray, window, "paired", false);
  EXPECT_EQ(tray_state().tooltip, "Zestrel \u2013 mobil pripojen\u00fd");
  const auto red_png = tray_state().png;
  set_status(state, fake.tray, window, "offline", false);
  EXPECT_EQ(tray_state().tooltip, "Zestrel \u2013 bez spojenia");
  const auto orange_png = tray_state().png;
  set_status(state, fake.tray, window, "waiting", false);
  EXPECT_EQ(tray_state().tooltip, "Zestrel \u2013 \u010dak\u00e1 na mobil");
  EXPECT_EQ(tray_state().png, waiting_png);

  EXPECT_EQ(calls, (std::vector<std::string>{"present", "minimise", "attention"}));
  EXPECT_NE(waiting_png, red_png);
  EXPECT_NE(red_png, orange_png);
  EXPECT_NE(waiting_png, orange_png);
}

TEST(SetStatus, WithoutTheTrayOnlyTheWindowActionHappens) {
  platform::fake::FakePlatform fake;
  StatusState state;
  int presented = 0;
  set_status(state, fake.tray, {[&] { ++presented; }, {}, {}}, "waiting", false);
  EXPECT_EQ(presented, 1);
  EXPECT_TRUE(fake.log.with_prefix("tray.set_").empty());
}

}  // namespace
}  // namespace zestrel::commands
