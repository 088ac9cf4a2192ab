// Which desktop session the program runs in, and what follows for the Linux backends: the X11
// backend or the Wayland one, and on Wayland the route the overlay and the slide keys take. Plain
// decisions on plain inputs (environment values, the compositor's protocol list), so they are
// built and tested everywhere.
#pragma once

#include <set>
#include <string>

namespace zestrel::platform {

enum class BackendKind { X11, Wayland };

// The environment values the choice reads; an unset variable is an empty text.
struct SessionEnv {
  std::string zestrel_backend;    // ZESTREL_BACKEND: "x11" or "wayland" forces that backend
  std::string wayland_display;    // WAYLAND_DISPLAY
  std::string xdg_session_type;   // XDG_SESSION_TYPE
  std::string display;            // DISPLAY
};

// Reads the four variables from the process environment.
SessionEnv session_env_from_process();

// ZESTREL_BACKEND decides when it names a backend (any case). Otherwise a Wayland session
// (WAYLAND_DISPLAY set, or XDG_SESSION_TYPE "wayland" with no DISPLAY to fall back on) gets the
// Wayland backend, and everything else (X11 sessions, Xvfb, no session at all) the X11 backend.
BackendKind choose_backend(const SessionEnv& env);

const char* backend_name(BackendKind kind);

// How the overlay stays above full-screen windows without taking clicks or the focus.
enum class OverlayRoute {
  LayerShell,     // a layer-shell surface on the overlay layer (wlroots compositors, KWin)
  XwaylandAbove,  // an Xwayland window kept above with an empty input shape (mutter)
};

// How a slide key reaches the focused native program.
enum class KeyRoute {
  VirtualKeyboard,   // zwp_virtual_keyboard_manager_v1 (wlroots compositors)
  KdeFakeInput,      // org_kde_kwin_fake_input (KWin, offered to programs its desktop entry names)
  RemoteDesktopPortal,  // org.freedesktop.portal.RemoteDesktop on the session bus (GNOME), asked at start
  None,              // no route on this compositor
};

// What the compositor offers: the interface names of its globals.
struct Compositor {
  std::set<std::string> globals;
  bool has(const std::string& name) const { return globals.count(name) > 0; }
};

inline constexpr const char* kLayerShellInterface = "zwlr_layer_shell_v1";
inline constexpr const char* kVirtualKeyboardInterface = "zwp_virtual_keyboard_manager_v1";
inline constexpr const char* kKdeFakeInputInterface = "org_kde_kwin_fake_input";

OverlayRoute choose_overlay_route(const Compositor& compositor);
KeyRoute choose_key_route(const Compositor& compositor);

}  // namespace zestrel::platform
