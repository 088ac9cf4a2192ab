// The pairing and overlay windows: how they are built, and the operations that show, hide,
// minimise and flag the pairing window. All run on the main thread.
#pragma once

#include "lib/names.h"
#include "platform/platform.h"

namespace zestrel {

platform::WindowOptions pairing_window_options();
platform::WindowOptions overlay_window_options();

// Builds the hidden pairing window; a failure is the window system's error.
platform::Status create_pairing_window(platform::Windows& windows);
// Builds the overlay, places it over the primary monitor, makes it click-through and
// non-activating and, unless show is false, shows it without taking the focus.
platform::Status create_overlay_window(platform::Windows& windows, platform::Displays& displays, bool show = true);

// These look the pairing window up and do nothing when it is missing; their steps' errors are
// dropped.
void show_pairing_window(platform::Windows& windows);
void present_pairing_quietly(platform::Windows& windows);
void minimize_pairing_window(platform::Windows& windows);
void request_pairing_attention(platform::Windows& windows);

// Offered every window event: a close request of the pairing window hides it instead.
platform::WindowEventAnswer close_rule(platform::Windows& windows, const platform::WindowEvent& event);

}  // namespace zestrel
