// The Wayland backend's rules that need no compositor: monitors from outputs, the focused window
// in a sway tree, the evdev numbering and the evdev reader on a stand-in device.
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/wayland/evdev_keys.h"
#include "platform/wayland/kwin_foreground.h"
#include "platform/wayland/sway_foreground.h"
#include "platform/wayland/wayland_outputs.h"

namespace zestrel::platform::wayland {
namespace {

OutputInfo output(std::string name, int lx, int ly, int lw, int lh, int mw, int mh, int scale, int transform = 0) {
  OutputInfo o;
  o.name = std::move(name);
  o.logical_x = lx, o.logical_y = ly, o.logical_width = lw, o.logical_height = lh;
  o.mode_width = mw, o.mode_height = mh, o.scale = scale, o.transform = transform;
  return o;
}

TEST(MonitorsFromOutputs, PlaceInTheLayoutSizeInPhysicalPixels) {
  // A 4K laptop panel at 200 % left of a 1080p projector, and a portrait monitor turned 90°.
  const auto monitors = monitors_from_outputs({
      output("eDP-1", 0, 0, 1920, 1080, 3840, 2160, 2),
      output("HDMI-A-1", 1920, 0, 1920, 1080, 1920, 1080, 1),
      output("DP-2", 3840, 0, 1080, 1920, 1920, 1080, 1, /*WL_OUTPUT_TRANSFORM_90*/ 1),
  });
  ASSERT_EQ(monitors.size(), 3u);
  EXPECT_EQ(monitors[0], (Monitor{"eDP-1", 0, 0, 3840, 2160, true}));
  EXPECT_EQ(monitors[1], (Monitor{"HDMI-A-1", 1920, 0, 1920, 1080, false}));
  EXPECT_EQ(monitors[2], (Monitor{"DP-2", 3840, 0, 1080, 1920, false}));
}

TEST(MonitorsFromOutputs, TheOutputAtTheOriginIsPrimaryElseTheFirst) {
  auto m = monitors_from_outputs({output("A", 1920, 0, 800, 600, 800, 600, 1), output("B", 0, 0, 1920, 1080, 1920, 1080, 1)});
  EXPECT_FALSE(m[0].primary);
  EXPECT_TRUE(m[1].primary);
  m = monitors_from_outputs({output("A", 100, 0, 800, 600, 800, 600, 1), output("B", 900, 0, 800, 600, 800, 600, 1)});
  EXPECT_TRUE(m[0].primary);
  EXPECT_FALSE(m[1].primary);
  EXPECT_TRUE(monitors_from_outputs({}).empty());
}

// A sway tree as GET_TREE answers it (abridged): two outputs, the focused window on the second.
std::string tree(bool fullscreen, int pid) {
  return R"({"type":"root","nodes":[
    {"type":"output","name":"__i3","nodes":[]},
    {"type":"output","name":"eDP-1","rect":{"x":0,"y":0,"width":1920,"height":1080},"nodes":[
      {"type":"workspace","name":"1","nodes":[{"type":"con","pid":50,"app_id":"foot","focused":false,
        "rect":{"x":0,"y":0,"width":1920,"height":1080}}]}]},
    {"type":"output","name":"HDMI-A-1","rect":{"x":1920,"y":0,"width":960,"height":540},"nodes":[
      {"type":"workspace","name":"2","focused":false,"nodes":[],"floating_nodes":[
        {"type":"floating_con","pid":)" + std::to_string(pid) + R"(,"app_id":"libreoffice-impress","focused":true,
         "fullscreen_mode":)" + (fullscreen ? "1" : "0") + R"(,"rect":{"x":2000,"y":100,"width":400,"height":300}}]}]}]})";
}

TEST(SwayForeground, TheFocusedWindowInTheMonitorsTerms) {
  // The projector runs at 200 %: 1920×1080 physical pixels for 960×540 of the layout.
  const std::vector<OutputInfo> outputs = {output("eDP-1", 0, 0, 1920, 1080, 1920, 1080, 1),
                                           output("HDMI-A-1", 1920, 0, 960, 540, 1920, 1080, 2)};
  auto w = focused_in_sway_tree(tree(true, 77), 1, outputs);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->class_name, "libreoffice-impress");
  EXPECT_EQ((Rect{w->x, w->y, std::uint32_t(w->width), std::uint32_t(w->height)}), (Rect{1920, 0, 1920, 1080}));
  EXPECT_FALSE(w->own_process);

  w = focused_in_sway_tree(tree(false, 77), 77, outputs);
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->own_process);
  // 80 and 100 layout pixels into the output, at 200 %.
  EXPECT_EQ((Rect{w->x, w->y, std::uint32_t(w->width), std::uint32_t(w->height)}), (Rect{2080, 200, 800, 600}));

  EXPECT_FALSE(focused_in_sway_tree(R"({"type":"root","nodes":[]})", 1, outputs));
  EXPECT_FALSE(focused_in_sway_tree("not json", 1, outputs));
}

TEST(SwayForeground, APresenterViewBesideItsFullScreenSlideshowPointsAtTheSlideshow) {
  const std::vector<OutputInfo> outputs = {output("eDP-1", 0, 0, 1920, 1080, 1920, 1080, 1),
                                           output("HDMI-A-1", 1920, 0, 960, 540, 1920, 1080, 2)};
  // The presenter console (focused, tiled over the laptop's panel) and the slideshow (full screen on
  // the projector) are windows of one process.
  const std::string both = R"({"type":"root","nodes":[
    {"type":"output","name":"eDP-1","nodes":[{"type":"workspace","nodes":[
      {"type":"con","pid":77,"app_id":"libreoffice-impress","focused":true,"fullscreen_mode":0,"visible":true,
       "rect":{"x":0,"y":0,"width":1920,"height":1080}}]}]},
    {"type":"output","name":"HDMI-A-1","nodes":[{"type":"workspace","nodes":[
      {"type":"con","pid":77,"app_id":"libreoffice-impress","focused":false,"fullscreen_mode":1,"visible":true,
       "rect":{"x":1920,"y":0,"width":960,"height":540}}]}]}]})";
  auto w = focused_in_sway_tree(both, 1, outputs);
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->presenter_view);
  EXPECT_EQ(slideshow_in_sway_tree(both, outputs), (Rect{1920, 0, 1920, 1080}));

  // A full-screen window itself, or one whose program shows nothing full screen, is no presenter view.
  for (const std::string& tree_json : {tree(true, 77), tree(false, 77)}) {
    auto single = focused_in_sway_tree(tree_json, 1, outputs);
    ASSERT_TRUE(single);
    EXPECT_FALSE(single->presenter_view);
    EXPECT_FALSE(slideshow_in_sway_tree(tree_json, outputs));
  }
}

TEST(EvdevKeys, BothWaysForEverySlideKey) {
  for (KeyCode key : {KeyCode::Backspace, KeyCode::Enter, KeyCode::Space, KeyCode::PageUp, KeyCode::PageDown,
                      KeyCode::End, KeyCode::Home, KeyCode::Left, KeyCode::Up, KeyCode::Right, KeyCode::Down,
                      KeyCode::N, KeyCode::P, KeyCode::Escape, KeyCode::F5}) {
    const auto code = evdev_code_for(key);
    EXPECT_NE(code, 0u);
    EXPECT_EQ(key_for_evdev_code(code), key);
  }
  EXPECT_EQ(evdev_code_for(KeyCode::Right), std::uint32_t(KEY_RIGHT));
  EXPECT_EQ(evdev_code_for(KeyCode::Left), std::uint32_t(KEY_LEFT));
  EXPECT_EQ(key_for_evdev_code(KEY_KPENTER), KeyCode::Enter);
  EXPECT_EQ(key_for_evdev_code(KEY_A), KeyCode::Other);
  EXPECT_EQ(evdev_code_for(KeyCode::Other), 0u);
}

TEST(EvdevKeyObserver, WithoutAReadableKeyboardSaysSoAtOnce) {
  const auto folder = std::filesystem::temp_directory_path() / ("zestrel-evdev-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // A FIFO named like a device: it cannot answer the key-bits question, so it is no keyboard.
  ASSERT_EQ(mkfifo((folder / "event0").c_str(), 0600), 0);
  EXPECT_TRUE(readable_keyboards(folder.string()).empty());
  EvdevKeyObserver observer(folder.string());
  bool called = false;
  const auto st = observer.observe([&](const KeyEvent&) { called = true; });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind, ErrorKind::Unavailable);
  EXPECT_NE(st.error().message.find("input group"), std::string::npos);
  EXPECT_FALSE(called);
  std::filesystem::remove_all(folder);
}

TEST(KWinForeground, TheScriptsReportInTheMonitorsTerms) {
  // A 4K panel at 200 % left of a projector at 100 %.
  const std::vector<OutputInfo> outputs = {output("eDP-1", 0, 0, 1920, 1080, 3840, 2160, 2),
                                           output("HDMI-A-1", 1920, 0, 1280, 720, 1280, 720, 1)};
  auto w = parse_kwin_report(R"({"class":"soffice","pid":77,"fullScreen":true,"x":1920,"y":0,"width":1280,"height":720})");
  ASSERT_TRUE(w);
  auto f = kwin_window_in_monitors(*w, 1, outputs);
  EXPECT_EQ(f.class_name, "soffice");
  EXPECT_FALSE(f.own_process);
  EXPECT_EQ((Rect{f.x, f.y, std::uint32_t(f.width), std::uint32_t(f.height)}), (Rect{1920, 0, 1280, 720}));

  // A window on the panel, in physical pixels from the panel's corner; KWin may send fractions.
  w = parse_kwin_report(R"({"class":"zestrel","pid":5,"fullScreen":false,"x":100.4,"y":50,"width":400,"height":300})");
  ASSERT_TRUE(w);
  f = kwin_window_in_monitors(*w, 5, outputs);
  EXPECT_TRUE(f.own_process);
  EXPECT_EQ((Rect{f.x, f.y, std::uint32_t(f.width), std::uint32_t(f.height)}), (Rect{200, 100, 800, 600}));

  // No active window, or no report at all.
  EXPECT_FALSE(parse_kwin_report("{}"));
  EXPECT_FALSE(parse_kwin_report("not json"));
}

}  // namespace
}  // namespace zestrel::platform::wayland
