// Start-up on the fake backend: the single-instance rule, the order of the start-up actions and of
// the overlay's creation steps, failures that end start-up, the initial state, the second-launch
// callback and the close rule.
#include <gtest/gtest.h>

#include "lib/startup.h"
#include "lib/windows.h"
#include "platform/fake/fake_platform.h"

namespace zestrel {
namespace {

using platform::fake::FakePlatform;

std::vector<std::string> without_queries(const std::vector<std::string>& log) {
  std::vector<std::string> out;
  for (const auto& e : log)
    if (e.rfind("windows.exists", 0) != 0) out.push_back(e);
  return out;
}

// The default actions without the two that start worker threads: those threads run for the life of
// the process and would outlive each test's fake platform. Their bodies are tested on their own
// (keyboard_test.cpp, display_watcher_test.cpp) and in the end-to-end tests.
StartUpActions defaults_without_workers() {
  auto actions = StartUpActions::defaults();
  actions.install_keyboard_hook = [](App&) -> platform::Status { return {}; };
  actions.start_display_watcher = [](App&) -> platform::Status { return {}; };
  return actions;
}

TEST(StartUp, RunsTheDefaultStepsInOrderAndExitsWithTheRequestedCode) {
  FakePlatform fake;
  fake.shell.post([&] { fake.shell.exit(0); });
  std::string status;
  bool pairing_shown = true, had_phone = true;
  std::size_t layout_size = 99, current = 99;
  bool choice_auto = false;
  const auto result = run(fake.platform(), defaults_without_workers(), [&](App& app) {
    status = app.status.last_status;
    pairing_shown = app.status.pairing_shown;
    had_phone = app.status.had_phone;
    layout_size = app.display.layout().size();
    current = app.display.current();
    choice_auto = app.display.choice().is_auto();
  });
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, 0);
  EXPECT_EQ(fake.shell.identity()->id, "app.zestrel.desktop");
  EXPECT_EQ(fake.shell.identity()->name, "Zestrel");
  EXPECT_EQ(fake.shell.identity()->version, "0.2.0");
  const std::vector<std::string> expected = {
      "shell.single_instance app.zestrel.desktop",
      "shell.build",
      "shell.start_up",
      "windows.create pairing",
      "windows.create overlay",
      "displays.primary_monitor",
      "windows.place_topmost 0,0 1920x1080 overlay",
      "windows.set_ignore_cursor_events true overlay",
      "windows.make_tool_window overlay",
      "windows.show_without_activation overlay",
      "displays.monitors",  // the current display
      "displays.primary_monitor",
      "displays.monitors",  // the tray menu's display items
      "tray.create main",
      "shell.loop",
      "shell.exit 0",
      // The clean quit: no icon stays on the panel, both pages close.
      "tray.remove main",
      "windows.close overlay",
      "windows.close pairing",
  };
  EXPECT_EQ(without_queries(fake.log.entries()), expected);
  EXPECT_EQ(status, "connecting");
  EXPECT_FALSE(pairing_shown);
  EXPECT_FALSE(had_phone);
  EXPECT_EQ(layout_size, 0u);
  EXPECT_EQ(current, 0u);
  EXPECT_TRUE(choice_auto);
  EXPECT_FALSE(fake.tray.state("main"));
  EXPECT_TRUE(fake.windows.labels().empty());
}

TEST(StartUp, TheOverlayIsShownClickThroughOnTopAndWithoutActivation) {
  FakePlatform fake;
  std::optional<platform::fake::FakeWindowState> pairing, overlay;
  fake.shell.post([&] {
    pairing = fake.windows.state("pairing");
    overlay = fake.windows.state("overlay");
    fake.shell.exit(0);
  });
  ASSERT_TRUE(run(fake.platform(), defaults_without_workers()).ok());
  ASSERT_TRUE(pairing);
  EXPECT_FALSE(pairing->visible);
  ASSERT_TRUE(overlay);
  EXPECT_TRUE(overlay->visible);
  EXPECT_FALSE(overlay->activated_on_last_show);
  EXPECT_TRUE(overlay->ignore_cursor_events);
  EXPECT_TRUE(overlay->tool_window);
  EXPECT_TRUE(overlay->topmost);
}

TEST(StartUp, AFailedStartUpStillTakesDownWhatItMade) {
  FakePlatform fake;
  auto actions = defaults_without_workers();
  actions.install_keyboard_hook = [](App&) -> platform::Status { return platform::failed("no hook"); };
  ASSERT_FALSE(run(fake.platform(), actions).ok());
  EXPECT_EQ(fake.log.with_prefix("tray.remove"), std::vector<std::string>{"tray.remove main"});
  EXPECT_FALSE(fake.tray.state("main"));
  EXPECT_TRUE(fake.windows.labels().empty());
}

// The six actions with recorders; `failing` names the one that fails.
StartUpActions recording(std::vector<std::string>& calls, const std::string& failing = "") {
  auto step = [&calls, failing](std::string name) {
    return [&calls, failing, name](App&) -> platform::Status {
      calls.push_back(name);
      if (name == failing) return platform::failed(name + " broke");
      return {};
    };
  };
  return {step("pairing"), step("overlay"), [&calls](App&) { calls.push_back("display"); }, step("tray"),
          step("keyboard"), step("watcher")};
}

TEST(StartUp, ActionsRunInOrderAndTheFirstFailureEndsTheStep) {
  const std::vector<std::string> all = {"pairing", "overlay", "display", "tray", "keyboard", "watcher"};
  {
    FakePlatform fake;
    App app(fake.platform());
    std::vector<std::string> calls;
    EXPECT_TRUE(start_up(app, recording(calls)).ok());
    EXPECT_EQ(calls, all);
  }
  for (const std::string failing : {"pairing", "overlay", "tray", "keyboard", "watcher"}) {
    SCOPED_TRACE(failing);
    FakePlatform fake;
    std::vector<std::string> calls;
    const auto result = run(fake.platform(), recording(calls, failing));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(fatal_message(result.error()), "error while running Zestrel: " + failing + " broke");
    const auto end = std::find(all.begin(), all.end(), failing) + 1;
    EXPECT_EQ(calls, std::vector<std::string>(all.begin(), end));
    EXPECT_TRUE(fake.log.with_prefix("shell.loop").empty());
  }
}

TEST(StartUp, OverlayCreationFailuresEndStartUpBeforeTheTray) {
  for (const std::string op : {"windows.create overlay", "displays.primary_monitor",
                               "windows.set_ignore_cursor_events true overlay", "windows.create pairing"}) {
    SCOPED_TRACE(op);
    FakePlatform fake;
    fake.log.fail(op);
    bool tray_created = false;
    auto actions = defaults_without_workers();
    actions.create_tray = [&](App&) -> platform::Status {
      tray_created = true;
      return {};
    };
    const auto result = run(fake.platform(), actions);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(fatal_message(result.error()), "error while running Zestrel: fake failure: " + op);
    EXPECT_FALSE(tray_created);
  }
}

TEST(StartUp, OverlayStepsThatMayFailDoNotEndStartUp) {
  for (const std::string op : {"windows.place_topmost 0,0 1920x1080 overlay", "windows.make_tool_window overlay",
                               "windows.show_without_activation overlay"}) {
    SCOPED_TRACE(op);
    FakePlatform fake;
    fake.log.fail(op);
    App app(fake.platform());
    EXPECT_TRUE(start_up(app, defaults_without_workers()).ok());
  }
}

TEST(StartUp, OverlayIsPlacedOnThePrimaryMonitorOrLeftWhereItIsWithoutOne) {
  {
    FakePlatform fake;
    fake.displays.set_monitors({{"left", -1280, 0, 1280, 1024, false}, {"main", 0, 0, 2560, 1440, true}});
    App app(fake.platform());
    ASSERT_TRUE(start_up(app, defaults_without_workers()).ok());
    EXPECT_EQ(fake.windows.state("overlay")->placed, (platform::Rect{0, 0, 2560, 1440}));
  }
  {
    FakePlatform fake;
    fake.displays.set_monitors({});
    App app(fake.platform());
    ASSERT_TRUE(start_up(app, defaults_without_workers()).ok());
    EXPECT_FALSE(fake.windows.state("overlay")->placed);
    EXPECT_TRUE(fake.windows.state("overlay")->visible);
  }
}

TEST(SingleInstance, ALaterCopyEndsBeforeCreatingAnything) {
  FakePlatform fake;
  fake.shell.set_other_instance_running(true);
  bool started = false;
  auto actions = defaults_without_workers();
  actions.create_pairing_window = [&](App&) -> platform::Status {
    started = true;
    return {};
  };
  const auto result = run(fake.platform(), actions);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, 0);
  EXPECT_FALSE(started);
  EXPECT_EQ(fake.log.entries(),
            (std::vector<std::string>{"shell.single_instance app.zestrel.desktop", "shell.notify_running_instance"}));
}

TEST(SingleInstance, ASecondLaunchBringsThePairingWindowForward) {
  FakePlatform fake;
  fake.shell.second_launch({{"--whatever"}, "/tmp"});
  std::optional<platform::fake::FakeWindowState> pairing;
  fake.shell.post([&] {
    pairing = fake.windows.state("pairing");
    fake.shell.exit(0);
  });
  fake.windows.set_event_handler(nullptr);
  ASSERT_TRUE(run(fake.platform(), defaults_without_workers()).ok());
  ASSERT_TRUE(pairing);
  EXPECT_TRUE(pairing->visible);
  EXPECT_FALSE(pairing->minimised);
  EXPECT_TRUE(pairing->focused);
}

TEST(CloseRule, ClosingThePairingWindowHidesItAndOtherWindowsCloseNormally) {
  FakePlatform fake;
  bool closed_pairing = true, closed_overlay = false;
  std::optional<platform::fake::FakeWindowState> pairing_after;
  fake.shell.post([&] {
    show_pairing_window(fake.windows);
    closed_pairing = fake.windows.request_close("pairing");
    pairing_after = fake.windows.state("pairing");
    closed_overlay = fake.windows.request_close("overlay");
    fake.shell.exit(0);
  });
  ASSERT_TRUE(run(fake.platform(), defaults_without_workers()).ok());
  EXPECT_FALSE(closed_pairing);
  ASSERT_TRUE(pairing_after);
  EXPECT_FALSE(pairing_after->visible);
  EXPECT_TRUE(closed_overlay);
}

}  // namespace
}  // namespace zestrel
