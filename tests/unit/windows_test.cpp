// The pairing window operations' decisions on the fake backend, and the windows' attributes.
#include <gtest/gtest.h>

#include "lib/windows.h"
#include "platform/fake/fake_platform.h"

namespace zestrel {
namespace {

using platform::fake::FakePlatform;

struct Pairing {
  FakePlatform fake;
  Pairing(bool visible, bool minimised) {
    EXPECT_TRUE(create_pairing_window(fake.windows).ok());
    fake.windows.user_set("pairing", visible, minimised);
    fake.log.clear();
  }
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    for (const auto& e : fake.log.entries())
      if (e.rfind("windows.", 0) == 0 && e.rfind("windows.is_", 0) != 0) out.push_back(e);
    return out;
  }
};

TEST(PairingWindow, ShowMakesItVisibleRestoredAndFocusedFromAnyState) {
  for (auto [visible, minimised] : {std::pair{false, false}, {false, true}, {true, true}, {true, false}}) {
    Pairing p(visible, minimised);
    show_pairing_window(p.fake.windows);
    const auto s = p.fake.windows.state("pairing");
    EXPECT_TRUE(s->visible && !s->minimised && s->focused) << visible << minimised;
  }
}

TEST(PairingWindow, ShowAttemptsEveryStepWhenOneFails) {
  Pairing p(false, true);
  p.fake.log.fail("windows.show pairing");
  show_pairing_window(p.fake.windows);
  EXPECT_EQ(p.calls(), (std::vector<std::string>{"windows.show pairing", "windows.unminimise pairing",
                                                 "windows.focus pairing"}));
}

TEST(PairingWindow, PresentQuietlyShowsWithoutTakingTheFocus) {
  {
    Pairing p(false, false);
    present_pairing_quietly(p.fake.windows);
    EXPECT_EQ(p.calls(), (std::vector<std::string>{"windows.set_focusable false pairing", "windows.show pairing",
                                                   "windows.set_focusable true pairing"}));
    const auto s = p.fake.windows.state("pairing");
    EXPECT_TRUE(s->visible);
    EXPECT_FALSE(s->focused);
    EXPECT_TRUE(s->focusable);
  }
  {
    Pairing p(true, true);
    present_pairing_quietly(p.fake.windows);
    EXPECT_EQ(p.calls(),
              (std::vector<std::string>{"windows.show_without_activation pairing", "windows.unminimise pairing",
                                        "windows.set_focusable false pairing", "windows.show pairing",
                                        "windows.set_focusable true pairing"}));
    EXPECT_FALSE(p.fake.windows.state("pairing")->minimised);
    EXPECT_FALSE(p.fake.windows.state("pairing")->focused);
  }
  {
    // A failed minimised query counts as not minimised.
    Pairing p(true, true);
    p.fake.log.fail("windows.is_minimised pairing");
    present_pairing_quietly(p.fake.windows);
    EXPECT_EQ(p.calls().front(), "windows.set_focusable false pairing");
  }
}

TEST(PairingWindow, MinimiseAndAttentionActOnlyInTheirStates) {
  struct Case {
    bool visible, minimised;
    const char* failing;
    bool minimises, flags;
  };
  const Case cases[] = {
      {false, false, "", false, false},  // hidden: neither shows it
      {true, false, "", true, false},    // on screen: minimised; attention needs it minimised
      {true, true, "", false, true},     // minimised: left alone; flagged
      {false, true, "", false, false},   // hidden and minimised
      {true, false, "windows.is_visible pairing", false, false},
      // A failed minimised query: minimising goes ahead, the attention request does not.
      {true, true, "windows.is_minimised pairing", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.failing) + " visible=" + std::to_string(c.visible) + " minimised=" +
                 std::to_string(c.minimised));
    {
      Pairing p(c.visible, c.minimised);
      if (*c.failing) p.fake.log.fail(c.failing);
      minimize_pairing_window(p.fake.windows);
      EXPECT_EQ(!p.fake.log.with_prefix("windows.minimise").empty(), c.minimises);
      EXPECT_EQ(p.fake.windows.state("pairing")->visible, c.visible);
    }
    {
      Pairing p(c.visible, c.minimised);
      if (*c.failing) p.fake.log.fail(c.failing);
      request_pairing_attention(p.fake.windows);
      EXPECT_EQ(p.fake.windows.state("pairing")->attention, c.flags);
      EXPECT_EQ(p.fake.windows.state("pairing")->visible, c.visible);
      EXPECT_EQ(p.fake.windows.state("pairing")->minimised, c.minimised);
    }
  }
}

TEST(PairingWindow, OperationsDoNothingWithoutThePairingWindow) {
  FakePlatform fake;
  show_pairing_window(fake.windows);
  present_pairing_quietly(fake.windows);
  minimize_pairing_window(fake.windows);
  request_pairing_attention(fake.windows);
  EXPECT_EQ(fake.log.entries(), std::vector<std::string>{});
}

TEST(WindowAttributes, PairingAndOverlayAreBuiltAsDescribed) {
  const auto p = pairing_window_options();
  EXPECT_EQ(p.label, "pairing");
  EXPECT_EQ(p.page, "pairing.html");
  EXPECT_EQ(p.title, "Zestrel");
  EXPECT_EQ(p.width, 380u);
  EXPECT_EQ(p.height, 700u);
  EXPECT_TRUE(p.centred && p.decorated && p.use_app_icon && p.taskbar_button && p.focusable);
  EXPECT_FALSE(p.resizable || p.maximisable || p.visible || p.transparent || p.always_on_top);

  const auto o = overlay_window_options();
  EXPECT_EQ(o.label, "overlay");
  EXPECT_EQ(o.page, "overlay.html");
  EXPECT_EQ(o.title, "Zestrel overlay");
  EXPECT_TRUE(o.transparent && o.always_on_top);
  EXPECT_FALSE(o.decorated || o.taskbar_button || o.resizable || o.focused_at_creation || o.shadow || o.visible);
}

}  // namespace
}  // namespace zestrel
