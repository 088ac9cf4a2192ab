#include "platform/gtk/gtk_rendering.h"

#include <gdk/gdkx.h>

#include <cstring>

#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/x11_headers.h"

namespace zestrel::platform::gtk {

RenderingSetting rendering_setting_from(const char* value) {
  if (!value) return RenderingSetting::Auto;
  if (std::strcmp(value, "composited") == 0) return RenderingSetting::Composited;
  if (std::strcmp(value, "direct") == 0) return RenderingSetting::Direct;
  return RenderingSetting::Auto;
}

const char* rendering_setting_name(RenderingSetting setting) {
  switch (setting) {
    case RenderingSetting::Composited: return "composited";
    case RenderingSetting::Direct: return "direct";
    case RenderingSetting::Auto: break;
  }
  return "auto";
}

const char* rendering_path_name(RenderingPath path) { return path == RenderingPath::Direct ? "direct" : "composited"; }

RenderingPath initial_rendering_path(RenderingSetting setting) {
  return setting == RenderingSetting::Composited ? RenderingPath::Composited : RenderingPath::Direct;
}

bool needs_rendering_check(RenderingSetting setting, bool transparent) {
  return transparent && setting == RenderingSetting::Auto;
}

RenderingPath decide_rendering_path(RenderingSetting setting, std::optional<RenderingCheck> check) {
  switch (setting) {
    case RenderingSetting::Composited: return RenderingPath::Composited;
    case RenderingSetting::Direct: return RenderingPath::Direct;
    case RenderingSetting::Auto: break;
  }
  return check && check->drawn && check->cleared ? RenderingPath::Direct : RenderingPath::Composited;
}

namespace {

// The test patch: 8 × 8 CSS pixels in the top-left corner at 4 % red, too faint to notice for the
// second it is shown.
constexpr const char* kDrawPatch =
    "(() => { const d = document.createElement('div'); d.id = '__zestrelRenderingCheck';"
    " d.style.cssText = 'position:fixed;left:0;top:0;width:8px;height:8px;background:rgba(255,0,0,0.04);"
    "pointer-events:none;z-index:2147483647'; document.documentElement.appendChild(d); })();";
constexpr const char* kClearPatch = "document.getElementById('__zestrelRenderingCheck')?.remove();";
// A page that changes nothing after a switch of path would show the old picture until it next
// changes: two frames that touch one invisible element make it draw on the new path at once.
constexpr const char* kRepaint =
    "requestAnimationFrame(() => { const d = document.createElement('div');"
    " d.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none';"
    " document.documentElement.appendChild(d); requestAnimationFrame(() => d.remove()); });";
constexpr int kProbeX = 3;  // window pixels, inside the patch at any scale
constexpr int kProbeY = 3;
constexpr guint kPollMs = 25;
// The first picture of a page can take long on a busy machine; its removal is a small update.
constexpr gint64 kDrawTimeoutUs = 4'000'000;
constexpr gint64 kClearTimeoutUs = 1'500'000;
constexpr int kMaxAttempts = 3;

void run_script(WebKitWebView* view, const char* script) {
  webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The red channel of one pixel of the window's own picture (before the compositing manager blends
// it with what lies below), as the X server holds it; absent when it cannot be read.
std::optional<unsigned> window_red_at(GtkWindow* window, int x, int y) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return std::nullopt;
  GdkDisplay* display = gdk_window_get_display(gdk);
  gdk_x11_display_error_trap_push(display);
  XImage* image = XGetImage(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gdk), x, y, 1, 1, AllPlanes, ZPixmap);
  gdk_x11_display_error_trap_pop_ignored(display);
  if (!image) return std::nullopt;
  const unsigned long pixel = XGetPixel(image, 0, 0);
  const unsigned long mask = image->red_mask;
  XDestroyImage(image);
  if (!mask) return std::nullopt;
  unsigned shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  return static_cast<unsigned>((pixel & mask) >> shift);
}

struct CheckRun {
  GtkBackend* backend = nullptr;
  std::string label;
  int attempt = 1;
  bool clearing = false;  // the patch was seen and has been removed
  gint64 deadline = 0;
  int width = 0;
  int height = 0;
  RenderingCheck seen;
};

void finish(CheckRun* run, GtkWindowEntry& entry);

gboolean poll_check(gpointer data) {
  auto* run = static_cast<CheckRun*>(data);
  auto* entry = run->backend->find(run->label);
  if (!entry) {
    delete run;
    return G_SOURCE_REMOVE;
  }
  if (!gtk_widget_get_mapped(GTK_WIDGET(entry->window))) {
    // Hidden before the check saw anything final (the compositing manager stopped): an unmapped
    // window has no pixels to read, so the check starts again when it is next shown.
    run_script(entry->view, kClearPatch);
    entry->rendering_check_running = false;
    entry->rendering_check_on_map = true;
    delete run;
    return G_SOURCE_REMOVE;
  }
  const auto red = window_red_at(entry->window, kProbeX, kProbeY);
  const gint64 now = g_get_monotonic_time();
  if (!run->clearing) {
    if (red && *red > 0) {
      run->seen.drawn = true;
      run->clearing = true;
      run->deadline = now + kClearTimeoutUs;
      run_script(entry->view, kClearPatch);
    } else if (now > run->deadline) {
      finish(run, *entry);
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }
  if (red && *red == 0) {
    run->seen.cleared = true;
    finish(run, *entry);
    return G_SOURCE_REMOVE;
  }
  if (now > run->deadline) {
    finish(run, *entry);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void start_attempt(CheckRun* run, GtkWindowEntry& entry) {
  run->clearing = false;
  run->seen = {};
  run->deadline = g_get_monotonic_time() + kDrawTimeoutUs;
  run->width = gtk_widget_get_allocated_width(GTK_WIDGET(entry.window));
  run->height = gtk_widget_get_allocated_height(GTK_WIDGET(entry.window));
  run_script(entry.view, kDrawPatch);
  g_timeout_add(kPollMs, poll_check, run);
}

void finish(CheckRun* run, GtkWindowEntry& entry) {
  run_script(entry.view, kClearPatch);
  // A new size gives the view a fresh picture, which would hide stale pixels: look again.
  const bool resized = run->width != gtk_widget_get_allocated_width(GTK_WIDGET(entry.window)) ||
                       run->height != gtk_widget_get_allocated_height(GTK_WIDGET(entry.window));
  if (resized && run->attempt < kMaxAttempts) {
    ++run->attempt;
    start_attempt(run, entry);
    return;
  }
  entry.rendering_check = run->seen;
  const RenderingPath path = decide_rendering_path(run->backend->config.rendering, run->seen);
  if (path != entry.rendering) {
    apply_rendering_path(webkit_web_view_get_settings(entry.view), path);
    run_script(entry.view, kRepaint);
  }
  entry.rendering = path;
  entry.rendering_decided = true;
  entry.rendering_check_running = false;
  delete run;
}

}  // namespace

void apply_rendering_path(WebKitSettings* settings, RenderingPath path) {
  webkit_settings_set_hardware_acceleration_policy(settings, path == RenderingPath::Direct
                                                                 ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
                                                                 : WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
}

void check_rendering(GtkBackend& backend, const std::string& label) {
  auto* entry = backend.find(label);
  if (!entry || entry->rendering_decided || entry->rendering_check_running) return;
  if (!gtk_widget_get_mapped(GTK_WIDGET(entry->window))) {
    entry->rendering_check_on_map = true;
    return;
  }
  entry->rendering_check_on_map = false;
  entry->rendering_check_running = true;
  auto* run = new CheckRun;
  run->backend = &backend;
  run->label = label;
  start_attempt(run, *entry);
}

}  // namespace zestrel::platform::gtk
