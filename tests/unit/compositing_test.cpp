// The overlay and the screen's compositing on the fake backend: without a compositing manager the
// overlay is never shown (it would be black) and the tray and the pairing page say why; it comes and
// goes with the compositing manager, and the pairing page can ask for the state at any time.
#include <gtest/gtest.h>

#include "lib/startup.h"
#include "platform/fake/fake_platform.h"
#include "tray/tray.h"

namespace zestrel {
namespace {

using platform::fake::DeliveredEvent;
using platform::fake::FakePlatform;

// Start-up without the two worker threads (see startup_test.cpp); `inside` runs on the main thread
// after start-up, then the program quits.
void run_program(FakePlatform& fake, const std::function<void(App&)>& inside) {
  auto actions = StartUpActions::defaults();
  actions.install_keyboard_hook = [](App&) -> platform::Status { return {}; };
  actions.start_display_watcher = [](App&) -> platform::Status { return {}; };
  const auto result = run(fake.platform(), actions, [&](App& app) {
    inside(app);
    fake.shell.exit(0);
  });
  ASSERT_TRUE(result.ok());
}

std::vector<std::string> overlay_steps(const FakePlatform& fake) {
  std::vector<std::string> out;
  for (const auto& e : fake.log.entries())
    if (e.size() > 8 && e.compare(e.size() - 8, 8, " overlay") == 0 && e.rfind("windows.exists", 0) != 0 &&
        e.rfind("windows.is_", 0) != 0)
      out.push_back(e);
  return out;
}

std::string tooltip(const FakePlatform& fake) {
  const auto* tray = fake.tray.state(tray::TRAY_ID);
  return tray ? tray->spec.tooltip : "";
}

std::string ask(FakePlatform& fake) {
  const auto answer =
      fake.pages.post_from_page("pairing", R"({"kind":"invoke","command":"get_compositing","args":{}})");
  return (answer.ok ? "" : "error ") + answer.text;
}

const std::string waiting_tooltip = "Zestrel \u2013 \u010dak\u00e1 na mobil";
const std::string no_compositor_tooltip = waiting_tooltip + "\n" + tray::NO_COMPOSITOR_LINE;

TEST(Compositing, WithoutACompositorTheOverlayStaysUnmappedUntilOneStartsAndHidesWhenItStops) {
  FakePlatform fake;
  fake.compositing.set_composited(false);
  std::vector<bool> visible;
  std::vector<std::string> tooltips, answers;
  run_program(fake, [&](App&) {
    visible.push_back(fake.windows.state("overlay")->visible);
    tooltips.push_back(tooltip(fake));
    answers.push_back(ask(fake));
    fake.compositing.set_composited(true);
    visible.push_back(fake.windows.state("overlay")->visible);
    tooltips.push_back(tooltip(fake));
    answers.push_back(ask(fake));
    fake.compositing.set_composited(false);
    visible.push_back(fake.windows.state("overlay")->visible);
    tooltips.push_back(tooltip(fake));
  });
  EXPECT_EQ(visible, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(tooltips, (std::vector<std::string>{no_compositor_tooltip, waiting_tooltip, no_compositor_tooltip}));
  EXPECT_EQ(answers, (std::vector<std::string>{R"({"composited":false})", R"({"composited":true})"}));
  // Built, placed and styled as always; shown only once a compositing manager runs, never activated;
  // closed by the quit at the end.
  const std::vector<std::string> steps = {
      "windows.create overlay",
      "windows.place_topmost 0,0 1920x1080 overlay",
      "windows.set_ignore_cursor_events true overlay",
      "windows.make_tool_window overlay",
      "windows.show_without_activation overlay",
      "windows.raise_topmost overlay",
      "windows.hide overlay",
      "windows.close overlay",
  };
  EXPECT_EQ(overlay_steps(fake), steps);
  EXPECT_FALSE(fake.windows.state("overlay")->activated_on_last_show);
  // The pairing page hears of each change; the overlay page of none.
  const std::vector<DeliveredEvent> events = {
      {"pairing", "zestrel://compositing", R"({"composited":true})"},
      {"pairing", "zestrel://compositing", R"({"composited":false})"},
  };
  EXPECT_EQ(fake.pages.delivered(), events);
}

TEST(Compositing, WithACompositorStartUpIsUnchangedAndTheStatusLooksKeepTheNoticeWhileThereIsNone) {
  FakePlatform fake;
  std::vector<std::string> tooltips;
  std::string answer;
  run_program(fake, [&](App&) {
    answer = ask(fake);
    tooltips.push_back(tooltip(fake));
    fake.compositing.set_composited(false);
    fake.pages.post_from_page("overlay", R"({"kind":"invoke","command":"set_status","args":{"status":"offline","multi":false}})");
    tooltips.push_back(tooltip(fake));
    fake.compositing.set_composited(true);
    tooltips.push_back(tooltip(fake));
  });
  EXPECT_EQ(answer, R"({"composited":true})");
  const std::string offline = "Zestrel \u2013 bez spojenia";
  EXPECT_EQ(tooltips, (std::vector<std::string>{waiting_tooltip, offline + "\n" + tray::NO_COMPOSITOR_LINE, offline}));
  EXPECT_TRUE(fake.windows.state("overlay")->visible);
}

TEST(Compositing, APlatformWithoutTheNotionAlwaysShowsTheOverlay) {
  FakePlatform fake;
  fake.compositing.set_composited(false);  // not handed to the host below
  auto platform = fake.platform();
  platform.compositing = nullptr;
  auto actions = StartUpActions::defaults();
  actions.install_keyboard_hook = [](App&) -> platform::Status { return {}; };
  actions.start_display_watcher = [](App&) -> platform::Status { return {}; };
  std::string answer;
  bool shown = false;
  const auto result = run(platform, actions, [&](App&) {
    answer = ask(fake);
    shown = fake.windows.state("overlay")->visible;
    fake.shell.exit(0);
  });
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(shown);
  EXPECT_EQ(answer, R"({"composited":true})");
}

}  // namespace
}  // namespace zestrel
