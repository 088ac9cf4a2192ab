// The GTK backend's own rules that need no display: which path WebKit draws a page on, and the
// main-thread check.
#include <gtest/gtest.h>

#include <thread>

#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/gtk_rendering.h"

namespace zestrel::platform::gtk {
namespace {

TEST(RenderingSetting, OnlyTheTwoPathNamesForceAPath) {
  EXPECT_EQ(rendering_setting_from("composited"), RenderingSetting::Composited);
  EXPECT_EQ(rendering_setting_from("direct"), RenderingSetting::Direct);
  for (const char* other : {"auto", "", "Direct", "gpu", "1"}) EXPECT_EQ(rendering_setting_from(other), RenderingSetting::Auto) << other;
  EXPECT_EQ(rendering_setting_from(nullptr), RenderingSetting::Auto);
}

TEST(RenderingPath, TheHostKeepsDirectDrawingOnlyWhenTheCheckSawThePatchAppearAndGo) {
  using S = RenderingSetting;
  using P = RenderingPath;
  struct Case {
    S setting;
    std::optional<RenderingCheck> check;
    P path;
  };
  const RenderingCheck good{true, true}, stale{true, false}, unseen{false, false};
  for (const Case& c : {
           Case{S::Auto, good, P::Direct},
           {S::Auto, stale, P::Composited},  // the picture kept what was cleared
           {S::Auto, unseen, P::Composited},  // nothing could be read back: the safe path
           {S::Auto, std::nullopt, P::Composited},
           {S::Direct, stale, P::Direct},  // a person's choice stands
           {S::Direct, std::nullopt, P::Direct},
           {S::Composited, good, P::Composited},
       }) {
    EXPECT_EQ(decide_rendering_path(c.setting, c.check), c.path)
        << rendering_setting_name(c.setting) << " " << (c.check ? c.check->drawn : -1) << (c.check ? c.check->cleared : -1);
  }
}

TEST(RenderingPath, ViewsStartDirectUnlessCompositingIsForcedAndOnlyTransparentOnesWaitForTheCheck) {
  EXPECT_EQ(initial_rendering_path(RenderingSetting::Auto), RenderingPath::Direct);
  EXPECT_EQ(initial_rendering_path(RenderingSetting::Direct), RenderingPath::Direct);
  EXPECT_EQ(initial_rendering_path(RenderingSetting::Composited), RenderingPath::Composited);
  EXPECT_TRUE(needs_rendering_check(RenderingSetting::Auto, true));
  EXPECT_FALSE(needs_rendering_check(RenderingSetting::Auto, false));
  EXPECT_FALSE(needs_rendering_check(RenderingSetting::Direct, true));
  EXPECT_FALSE(needs_rendering_check(RenderingSetting::Composited, true));
}

TEST(MainThreadCheck, ACallFromAnotherThreadStopsTheProgramNamingTheCall) {
  GtkBackend backend;  // built on this thread, which is its main thread until the shell runs
  require_main_thread(backend, "windows.exists");
  EXPECT_DEATH(std::thread([&] { require_main_thread(backend, "windows.exists"); }).join(),
               "windows.exists called off the main thread");
}

}  // namespace
}  // namespace zestrel::platform::gtk
