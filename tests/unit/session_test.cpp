#include <gtest/gtest.h>

#include "platform/session.h"

namespace zestrel::platform {
namespace {

TEST(ChooseBackend, FollowsTheSessionAndTheForcingVariable) {
  struct Case {
    SessionEnv env;
    BackendKind expected;
  };
  const Case cases[] = {
      // zestrel_backend, wayland_display, xdg_session_type, display
      {{"", "", "", ":0"}, BackendKind::X11},                       // an X11 session (or Xvfb)
      {{"", "", "x11", ":0"}, BackendKind::X11},
      {{"", "wayland-0", "wayland", ":0"}, BackendKind::Wayland},   // Wayland with Xwayland beside it
      {{"", "wayland-1", "", ""}, BackendKind::Wayland},            // a compositor started by hand
      {{"", "", "wayland", ""}, BackendKind::Wayland},              // the variable did not reach us
      {{"", "", "wayland", ":1"}, BackendKind::X11},                // ... but an X server is named
      {{"", "", "", ""}, BackendKind::X11},                         // nothing: X11 reports the error
      {{"x11", "wayland-0", "wayland", ":0"}, BackendKind::X11},    // forced
      {{"X11", "wayland-0", "wayland", ":0"}, BackendKind::X11},
      {{"wayland", "", "x11", ":0"}, BackendKind::Wayland},
      {{"Wayland", "", "", ""}, BackendKind::Wayland},
      {{"gnome", "", "", ":0"}, BackendKind::X11},                  // an unknown value does not force
      {{"gnome", "wayland-0", "", ""}, BackendKind::Wayland},
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose_backend(c.env), c.expected)
        << "ZESTREL_BACKEND=" << c.env.zestrel_backend << " WAYLAND_DISPLAY=" << c.env.wayland_display
        << " XDG_SESSION_TYPE=" << c.env.xdg_session_type << " DISPLAY=" << c.env.display;
}

TEST(ChooseRoutes, FollowTheCompositorsGlobals) {
  // As sway 1.7, KWin 5.27 (fake input offered to a program its desktop entry names, or not) and
  // mutter 43 list them (abridged).
  const Compositor sway{{"wl_seat", "wl_output", "zwlr_layer_shell_v1", "zwp_virtual_keyboard_manager_v1",
                         "zxdg_output_manager_v1"}};
  const Compositor kwin_named{{"wl_seat", "zwlr_layer_shell_v1", "org_kde_kwin_fake_input"}};
  const Compositor kwin_unnamed{{"wl_seat", "zwlr_layer_shell_v1"}};
  const Compositor mutter{{"wl_seat", "wl_output", "zxdg_output_manager_v1", "gtk_shell1"}};

  EXPECT_EQ(choose_overlay_route(sway), OverlayRoute::LayerShell);
  EXPECT_EQ(choose_key_route(sway), KeyRoute::VirtualKeyboard);
  EXPECT_EQ(choose_overlay_route(kwin_named), OverlayRoute::LayerShell);
  EXPECT_EQ(choose_key_route(kwin_named), KeyRoute::KdeFakeInput);
  EXPECT_EQ(choose_key_route(kwin_unnamed), KeyRoute::None);
  EXPECT_EQ(choose_overlay_route(mutter), OverlayRoute::XwaylandAbove);
  EXPECT_EQ(choose_key_route(mutter), KeyRoute::None);
  EXPECT_EQ(choose_key_route(Compositor{}), KeyRoute::None);
}

}  // namespace
}  // namespace zestrel::platform
