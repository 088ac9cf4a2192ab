// Which display carries the overlay, and keeping the overlay on it.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "display/display_state.h"
#include "lib/app.h"
#include "lib/names.h"
#include "platform/platform.h"

namespace zestrel::display {

inline constexpr int DISPLAY_POLL_MS = 500;
inline constexpr std::int32_t COVER_TOLERANCE_PX = 2;

MonitorRect to_monitor_rect(const platform::Monitor& m);

// Sets current to the position of the primary display in the monitor list; leaves it alone when
// either query fails or nothing matches.
void init_current_display(App& app);

// Puts the overlay on a display rectangle, at the top of the always-on-top band, without
// activating it. Errors are dropped.
void place_overlay(platform::Windows& windows, const MonitorRect& rect);

// The active window of another program, or nothing (no active window, our own window, or a
// failed query).
std::optional<platform::ForegroundWindow> foreground_window_info(platform::Foreground& foreground);

// Index of the first display that the foreground window (or, for a presenter view, its slideshow
// window) covers, within COVER_TOLERANCE_PX on each edge.
std::optional<std::size_t> find_slideshow_display(platform::Foreground& foreground,
                                                  const std::vector<MonitorRect>& layout);

// The display watcher: one pass every DISPLAY_POLL_MS for as long as the process lives.
class DisplayWatcher {
 public:
  explicit DisplayWatcher(App& app) : app_(app), p_(app.platform), state_(app.display) {}

  // One pass without the sleep.
  void pass();
  // Sleeps and passes forever.
  [[noreturn]] void run();

 private:
  App& app_;
  platform::Platform p_;
  DisplayState& state_;
};

// Starts the watcher thread; the process stops with "failed to spawn thread" if it cannot.
platform::Status start_display_watcher(App& app);

}  // namespace zestrel::display
