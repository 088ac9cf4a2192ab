#include "platform/session.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace zestrel::platform {

namespace {

std::string env_value(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

}  // namespace

SessionEnv session_env_from_process() {
  return {env_value("ZESTREL_BACKEND"), env_value("WAYLAND_DISPLAY"), env_value("XDG_SESSION_TYPE"),
          env_value("DISPLAY")};
}

BackendKind choose_backend(const SessionEnv& env) {
  const std::string forced = lower(env.zestrel_backend);
  if (forced == "x11") return BackendKind::X11;
  if (forced == "wayland") return BackendKind::Wayland;
  if (!env.wayland_display.empty()) return BackendKind::Wayland;
  // A Wayland session whose WAYLAND_DISPLAY did not reach us: the compositor's default socket,
  // unless an X server is named to fall back on.
  if (lower(env.xdg_session_type) == "wayland" && env.display.empty()) return BackendKind::Wayland;
  return BackendKind::X11;
}

const char* backend_name(BackendKind kind) { return kind == BackendKind::Wayland ? "wayland" : "x11"; }

OverlayRoute choose_overlay_route(const Compositor& compositor) {
  return compositor.has(kLayerShellInterface) ? OverlayRoute::LayerShell : OverlayRoute::XwaylandAbove;
}

KeyRoute choose_key_route(const Compositor& compositor) {
  if (compositor.has(kVirtualKeyboardInterface)) return KeyRoute::VirtualKeyboard;
  if (compositor.has(kKdeFakeInputInterface)) return KeyRoute::KdeFakeInput;
  return KeyRoute::None;
}

}  // namespace zestrel::platform
