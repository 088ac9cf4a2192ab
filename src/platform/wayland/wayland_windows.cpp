#include "platform/wayland/wayland_windows.h"

#include <gtk-layer-shell/gtk-layer-shell.h>

#include <cstdlib>

#include "platform/wayland/wayland_outputs.h"

namespace zestrel::platform::wayland {

namespace {

// The session's Xwayland server as a second GDK display, opened once (main thread).
GdkDisplay* xwayland_display() {
  static GdkDisplay* display = [] {
    const char* name = std::getenv("DISPLAY");
    return name && *name ? gdk_display_open(name) : nullptr;
  }();
  return display;
}

void make_layer_surface(GtkWindow* window) {
  gtk_layer_init_for_window(window);
  gtk_layer_set_namespace(window, "zestrel-overlay");
  gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
  gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
  for (auto edge : {GTK_LAYER_SHELL_EDGE_LEFT, GTK_LAYER_SHELL_EDGE_RIGHT, GTK_LAYER_SHELL_EDGE_TOP,
                    GTK_LAYER_SHELL_EDGE_BOTTOM})
    gtk_layer_set_anchor(window, edge, TRUE);
  // -1: drawn over panels too, and moves nothing aside.
  gtk_layer_set_exclusive_zone(window, -1);
}

}  // namespace

bool is_overlay_window(const WindowOptions& options) { return options.always_on_top && !options.decorated; }

WaylandWindows::WaylandWindows(gtk::GtkBackend& backend, gtk::GtkWindows& inner, OverlayRoute route)
    : backend_(backend), inner_(inner), route_(route) {
  backend_.prepare_window = [this](gtk::GtkWindowEntry& entry) { prepare(entry); };
}

void WaylandWindows::prepare(gtk::GtkWindowEntry& entry) {
  if (!is_overlay_window(entry.options)) return;
  if (route_ == OverlayRoute::LayerShell && gtk_layer_is_supported()) {
    // The empty input region is set again once the surface is mapped (the GTK backend does that on
    // map for windows that ignore the pointer); set before, the compositor would not keep it.
    make_layer_surface(entry.window);
    return;
  }
  // No layer-shell: an X11 window on the session's Xwayland, which the X11 rules keep above,
  // click-through and unfocused.
  GdkDisplay* x11 = xwayland_display();
  if (!x11) return;
  GdkScreen* screen = gdk_display_get_default_screen(x11);
  gtk_window_set_screen(entry.window, screen);
  if (entry.options.transparent)
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(entry.window), rgba);
}

Status WaylandWindows::place_topmost(const std::string& label, const Rect& rect) {
  if (route_ != OverlayRoute::LayerShell) return inner_.place_topmost(label, rect);
  gtk::run_on_main([this, label, rect] {
    auto* e = backend_.find(label);
    if (!e) return;
    if (!gtk_layer_is_layer_window(e->window)) {
      ignore(inner_.place_topmost(label, rect));
      return;
    }
    // GDK's monitors come in the compositor's order, as ours do; their positions in GTK 3 do not
    // follow an output that the compositor moves after announcing it, so the monitor is found by
    // its place in our list.
    auto monitors = WaylandDisplays().monitors();
    if (!monitors) return;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(e->window));
    for (std::size_t i = 0; i < monitors->size(); ++i) {
      const Monitor& m = (*monitors)[i];
      if (m.x != rect.x || m.y != rect.y || int(i) >= gdk_display_get_n_monitors(display)) continue;
      GdkMonitor* monitor = gdk_display_get_monitor(display, int(i));
      if (gtk_layer_get_monitor(e->window) != monitor) gtk_layer_set_monitor(e->window, monitor);
      return;
    }
  });
  return {};
}

Status WaylandWindows::raise_topmost(const std::string& label) {
  // The overlay layer is above every window already.
  if (route_ == OverlayRoute::LayerShell) return {};
  return inner_.raise_topmost(label);
}

}  // namespace zestrel::platform::wayland
