// The Linux backend for Wayland sessions. It is the GTK backend (shell, pages, windows, start at
// login) on GDK's Wayland display, with the parts X11 did replaced: the overlay as a layer-shell
// surface (or an Xwayland window on mutter), monitors from the compositor, the foreground from
// sway's IPC, slide keys through a virtual keyboard or KWin's fake input, keyboard watching through
// evdev, and the tray as a StatusNotifierItem. On KWin a script reports the active window; on
// GNOME the slide keys go through the RemoteDesktop portal once the user allows them. Its state stays private; this header carries no
// window-system type.
#pragma once

#include <memory>

#include "platform/gtk/gtk_platform.h"
#include "platform/session.h"

namespace zestrel::platform::wayland {

// What the backend found on this session, for logs and tests.
struct WaylandRoutes {
  OverlayRoute overlay = OverlayRoute::LayerShell;
  KeyRoute keys = KeyRoute::None;
  bool keyboard_watch = false;  // a keyboard under /dev/input can be read
  bool sway_ipc = false;        // the foreground window is known (sway)
};

const char* overlay_route_name(OverlayRoute route);
const char* key_route_name(KeyRoute route);

class WaylandPlatform {
 public:
  explicit WaylandPlatform(gtk::GtkPlatformConfig config);
  ~WaylandPlatform();
  WaylandPlatform(const WaylandPlatform&) = delete;
  WaylandPlatform& operator=(const WaylandPlatform&) = delete;

  Platform platform();
  const WaylandRoutes& routes() const;

  // The GTK backend underneath (its windows and pages), for tools built in this tree.
  gtk::GtkPlatform& gtk();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zestrel::platform::wayland
