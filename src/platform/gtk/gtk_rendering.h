// How WebKit draws a transparent page (the overlay): composited, or drawn directly into the
// window (WebKit's non-composited mode). Drawing directly costs a fraction of the CPU and
// latency on a machine without a GPU, but some WebKitGTK releases blend each update of a
// transparent view over the previous picture instead of replacing it, so what was cleared stays
// on screen. The host therefore starts such a view drawing directly, checks the picture once on
// the window itself (draws a faint test patch, clears it, reads the window's pixels back) and
// switches to compositing where the patch does not go away. ZESTREL_RENDERING forces a path.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "platform/gtk/gtk_platform.h"

namespace zestrel::platform::gtk {

const char* rendering_setting_name(RenderingSetting setting);
const char* rendering_path_name(RenderingPath path);

// The path a view starts on: a forced one; otherwise direct drawing, which an opaque page always
// gets right (it replaces every pixel it updates) and a transparent one keeps only if the
// self-check passes.
RenderingPath initial_rendering_path(RenderingSetting setting);
// Whether a view's path waits for the self-check: transparent views on the host's choice.
bool needs_rendering_check(RenderingSetting setting, bool transparent);

// What the self-check saw on the window: the test patch appeared, and it was gone once cleared.
struct RenderingCheck {
  bool drawn = false;
  bool cleared = false;
  bool operator==(const RenderingCheck&) const = default;
};

// The path a transparent view keeps: a forced one whatever the check says; otherwise direct only
// when the check saw the patch appear and go (no check, or an unfinished one, means compositing).
RenderingPath decide_rendering_path(RenderingSetting setting, std::optional<RenderingCheck> check);

struct GtkBackend;
struct GtkWindowEntry;

// Sets the hardware-acceleration policy of a view's settings for the path.
void apply_rendering_path(WebKitSettings* settings, RenderingPath path);
// Main thread, when a transparent view's page has loaded and whenever its window is mapped: runs
// the self-check if the setting asks for one and the view is undecided, then keeps or switches the
// view's path. The check reads the window's own pixels, so it runs only while the window is mapped:
// an unmapped window's check waits for its next map, and one unmapped during the check starts
// again then.
void check_rendering(GtkBackend& backend, const std::string& label);

}  // namespace zestrel::platform::gtk
