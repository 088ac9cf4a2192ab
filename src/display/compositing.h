// The overlay and the screen's compositing. The overlay is a transparent window: without a
// compositing manager its transparent pixels show black over the slides, so it is shown only while
// the screen composites. Meanwhile the tray's tooltip and the pairing window say why nothing is
// drawn, and the overlay comes back as soon as a compositing manager starts. The overlay's page keeps
// running while its window is hidden (it holds the relay session).
#pragma once

#include <nlohmann/json.hpp>

#include "lib/app.h"
#include "platform/result.h"

namespace zestrel::display {

// Main thread. Whether the screen composites now; a platform without the notion always does.
bool screen_composited(App& app);

// Start-up step 2: builds the overlay window (create_overlay_window), shown only if the screen
// composites, then follows every change of compositing with apply_compositing.
platform::Status create_overlay_window(App& app);

// Main thread. Records the state, shows or hides the overlay, updates the tray's tooltip, tells the
// pairing page ("zestrel://compositing") and writes one line to standard error.
void apply_compositing(App& app, bool composited);

// The payload of "zestrel://compositing" and the answer of the command get_compositing:
// {"composited": true|false}.
nlohmann::json compositing_payload(bool composited);

}  // namespace zestrel::display
