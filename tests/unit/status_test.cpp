// set_status: tray look and pairing-window actions across the typical lives of a session.
#include <gtest/gtest.h>

#include <vector>

#include "commands/commands.h"
#include "commands/set_status.h"
#include "display/display_state.h"
#include "platform/fake/fake_platform.h"
#include "test_windows.h"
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

// The whole command on the fake backend: the look on the tray and the pairing window as a person sees it.
TEST(SetStatus, AppliesTheLookAndMovesThePairingWindow) {
  platform::fake::FakePlatform fake;
  App app(fake.platform());
  create_host_windows(fake);
  ASSERT_TRUE(tray::create_tray(app).ok());
  auto tray_state = [&] { return fake.tray.state("main")->spec; };
  auto pairing = [&] { return *fake.windows.state("pairing"); };
  const auto grey = tray_state().png;

  EXPECT_EQ(set_status(app, "connecting", false), nullptr);
  EXPECT_FALSE(pairing().visible);
  set_status(app, "waiting", false);
  EXPECT_TRUE(pairing().visible);
  EXPECT_FALSE(pairing().activated_on_last_show);
  EXPECT_TRUE(pairing().focusable);

  set_status(app, "paired", false);
  EXPECT_EQ(tray_state().tooltip, "Zestrel \u2013 mobil pripojen\u00fd");
  const auto red = tray_state().png;
  EXPECT_TRUE(pairing().minimised);
  fake.windows.user_set("pairing", true, false);  // the presenter restores it
  set_status(app, "phone_away", false);
  set_status(app, "paired", false);
  EXPECT_FALSE(pairing().minimised);

  set_status(app, "offline", false);
  EXPECT_EQ(tray_state().tooltip, "Zestrel \u2013 bez spojenia");
  const auto orange = tray_state().png;
  fake.windows.user_set("pairing", true, true);  // minimised again
  set_status(app, "waiting", false);
  EXPECT_EQ(tray_state().tooltip, "Zestrel \u2013 \u010dak\u00e1 na mobil");
  EXPECT_EQ(tray_state().png, grey);
  EXPECT_TRUE(pairing().attention);
  EXPECT_FALSE(pairing().focused);

  EXPECT_NE(grey, red);
  EXPECT_NE(red, orange);
  EXPECT_NE(grey, orange);
}

TEST(SetStatus, MultiModeLeavesThePairingWindowAloneWhenAPhonePairs) {
  platform::fake::FakePlatform fake;
  App app(fake.platform());
  create_host_windows(fake);
  set_status(app, "waiting", true);
  set_status(app, "paired", true);
  EXPECT_TRUE(fake.windows.state("pairing")->visible);
  EXPECT_FALSE(fake.windows.state("pairing")->minimised);
}

TEST(SetStatus, WithoutTheTrayOnlyTheWindowMoves) {
  platform::fake::FakePlatform fake;
  App app(fake.platform());
  create_host_windows(fake);
  set_status(app, "waiting", false);
  EXPECT_TRUE(fake.windows.state("pairing")->visible);
  EXPECT_TRUE(fake.log.with_prefix("tray.set_").empty());
}

}  // namespace
}  // namespace zestrel::commands
