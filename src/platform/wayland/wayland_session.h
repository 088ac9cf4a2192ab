// The compositor this program talks to: the globals it offers, read once over a short connection.
#pragma once

#include "platform/result.h"
#include "platform/session.h"

namespace zestrel::platform::wayland {

// Connects to the session's compositor (WAYLAND_DISPLAY), lists its globals and disconnects.
Result<Compositor> read_compositor();

}  // namespace zestrel::platform::wayland
