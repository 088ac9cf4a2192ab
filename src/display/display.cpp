#include "display/display.h"

#include <thread>

#include "worker/worker.h"

namespace zestrel::display {

MonitorRect to_monitor_rect(const platform::Monitor& m) { return {m.x, m.y, m.width, m.height}; }

void init_current_display(App& app) {
  auto& displays = app.platform.displays;
  auto list = displays.monitors();
  if (!list) return;
  auto primary = displays.primary_monitor();
  if (!primary || !primary->has_value()) return;
  const auto& pm = **primary;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const auto& m = (*list)[i];
    if (m.x == pm.x && m.y == pm.y) {
      app.display.set_current(i);
      return;
    }
  }
}

void place_overlay(platform::Windows& windows, const MonitorRect& rect) {
  platform::ignore(windows.place_topmost(OVERLAY_LABEL, {rect.x, rect.y, rect.width, rect.height}));
}

std::optional<platform::ForegroundWindow> foreground_window_info(platform::Foreground& foreground) {
  auto window = foreground.foreground_window();
  if (!window || !window->has_value()) return std::nullopt;
  if ((*window)->own_process) return std::nullopt;
  return **window;
}

namespace {

// L ≤ m.x + 2, T ≤ m.y + 2, L + W ≥ m.x + m.width − 2, T + H ≥ m.y + m.height − 2, in 64 bits so that
// no sum wraps.
bool covers(std::int64_t l, std::int64_t t, std::int64_t w, std::int64_t h, const MonitorRect& m) {
  const std::int64_t tol = COVER_TOLERANCE_PX;
  return l <= m.x + tol && t <= m.y + tol && l + w >= std::int64_t(m.x) + m.width - tol &&
         t + h >= std::int64_t(m.y) + m.height - tol;
}

}  // namespace

std::optional<std::size_t> find_slideshow_display(platform::Foreground& foreground,
                                                  const std::vector<MonitorRect>& layout) {
  auto window = foreground_window_info(foreground);
  if (!window) return std::nullopt;
  // The taskbar and the desktop never decide (the backend knows them by their window classes).
  if (window->desktop_shell) return std::nullopt;
  // A maximised window is an ordinary program's, never a slideshow.
  if (window->maximised) return std::nullopt;
  std::int64_t l = window->x, t = window->y, w = window->width, h = window->height;
  if (window->presenter_view) {
    auto show = foreground.presenter_slideshow_window();
    if (show && show->has_value()) {
      const auto& r = **show;
      l = r.x, t = r.y, w = r.width, h = r.height;
    }
  }
  for (std::size_t i = 0; i < layout.size(); ++i)
    if (covers(l, t, w, h, layout[i])) return i;
  return std::nullopt;
}

void DisplayWatcher::pass() {
  // Window lookups belong to the main thread: ask there, and wait.
  const auto overlay = worker::ask_main(p_.shell, [&windows = p_.windows] { return windows.exists(OVERLAY_LABEL); });
  if (!overlay.value_or(false)) return;
  auto monitors = p_.displays.monitors();
  if (!monitors || monitors->empty()) return;
  std::vector<MonitorRect> layout;
  layout.reserve(monitors->size());
  for (const auto& m : *monitors) layout.push_back(to_monitor_rect(m));
  const std::size_t n = layout.size();

  std::size_t old_length = 0;
  const bool layout_changed = state_.with_layout([&](std::vector<MonitorRect>& stored) {
    old_length = stored.size();
    if (stored == layout) return false;
    stored = layout;
    return true;
  });

  bool rebuild_menu = layout_changed;
  const std::optional<std::size_t> fixed = state_.with_choice([&](DisplayChoice& choice) -> std::optional<std::size_t> {
    const auto* pinned = std::get_if<DisplayChoice::Fixed>(&choice.value);
    if (!pinned) return std::nullopt;
    if (pinned->index < n) return pinned->index;
    choice = DisplayChoice::automatic();  // its display has gone
    rebuild_menu = true;
    return std::nullopt;
  });

  if (rebuild_menu) {
    p_.shell.post([&app = app_] {
      if (app.displays_changed) app.displays_changed(app);
    });
  }

  std::optional<std::size_t> found;
  if (!fixed) found = find_slideshow_display(p_.foreground, layout);

  std::size_t old = 0;
  const std::size_t target = state_.with_current([&](std::size_t& current) {
    old = current;
    std::size_t t = fixed ? *fixed : found ? *found : old;
    if (t >= n) t = 0;
    current = t;
    return t;
  });

  if (target != old || layout_changed) {
    place_overlay(p_.windows, layout[target]);
    if (old_length != 0) platform::ignore(p_.pages.emit_to(OVERLAY_LABEL, DISPLAY_CHANGED_EVENT, "null"));
  } else {
    platform::ignore(p_.windows.raise_topmost(OVERLAY_LABEL));
  }
}

void DisplayWatcher::run() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(DISPLAY_POLL_MS));
    pass();
  }
}

platform::Status start_display_watcher(App& app) {
  worker::spawn_worker([&app] { DisplayWatcher(app).run(); });
  return {};
}

}  // namespace zestrel::display
