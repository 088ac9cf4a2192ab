// Slide keys into native Wayland programs: a virtual keyboard (wlroots compositors) or KWin's fake
// input, on a connection of its own that lives as long as the program, or the desktop's
// RemoteDesktop portal (GNOME; portal_keys.h). Main thread.
#pragma once

#include <cstdint>

#include "platform/keys.h"
#include "platform/session.h"

struct wl_display;
struct wl_seat;
struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;
struct org_kde_kwin_fake_input;

namespace zestrel::platform::wayland {

class PortalKeys;

class WaylandKeyInjector final : public KeyInjector {
 public:
  // portal: the RemoteDesktop portal's session, for that route.
  explicit WaylandKeyInjector(KeyRoute route, PortalKeys* portal = nullptr) : route_(route), portal_(portal) {}
  ~WaylandKeyInjector() override;
  WaylandKeyInjector(const WaylandKeyInjector&) = delete;
  WaylandKeyInjector& operator=(const WaylandKeyInjector&) = delete;

  // Opens the route ahead of the first key: the compositor announces the new keyboard to the
  // focused program, which binds it; a key sent before that is lost, so one harmless key (a Shift
  // press and release) goes first. Start-up calls it; tap calls it again after a lost connection.
  // The portal's route has nothing to open here: its session is asked for at start-up.
  Status prepare();
  Status tap(KeyCode key, bool shift) override;

  KeyRoute route() const { return route_; }

 private:
  Status send(std::uint32_t code, bool shift);
  void close();

  KeyRoute route_;
  PortalKeys* portal_ = nullptr;
  wl_display* display_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwp_virtual_keyboard_manager_v1* manager_ = nullptr;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  org_kde_kwin_fake_input* fake_input_ = nullptr;
  std::uint32_t shift_mask_ = 1;  // the keymap's Shift modifier
};

}  // namespace zestrel::platform::wayland
