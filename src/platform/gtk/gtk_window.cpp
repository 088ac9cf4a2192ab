#include "platform/gtk/gtk_window.h"

#include <gdk/gdkx.h>

#include "platform/gtk/x11_headers.h"

#include <X11/Xatom.h>

namespace zestrel::platform::gtk {

namespace {

// What a window's signal handlers need; owned by the window (freed with it).
struct WindowRef {
  GtkBackend* backend;
  std::string label;
};

GtkWindowEntry* entry_of(const WindowRef* ref) { return ref->backend->find(ref->label); }

void apply_input_shape(GtkWidget* widget, bool ignore) {
  if (ignore) {
    // An empty input region: the X server sends every click and motion to the windows below.
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(widget, empty);
    cairo_region_destroy(empty);
  } else {
    gtk_widget_input_shape_combine_region(widget, nullptr);
  }
}

void apply_focusable(GtkWindowEntry& e) {
  const bool accept = e.focusable && !e.focus_held_back;
  gtk_window_set_accept_focus(e.window, accept);
}

void release_focus(GtkWindowEntry& e) {
  if (e.focus_release_source) g_source_remove(e.focus_release_source);
  e.focus_release_source = 0;
  e.focus_held_back = false;
  apply_focusable(e);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  if (!ref->backend->window_event_handler) return FALSE;
  const auto answer = ref->backend->window_event_handler({ref->label, WindowEventKind::CloseRequested});
  return answer == WindowEventAnswer::Cancel ? TRUE : FALSE;
}

gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  auto* entry = entry_of(ref);
  if (!entry) return FALSE;
  entry->minimised = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  if (!entry->minimised && entry->focus_held_back && !entry->focus_release_source) {
    // Restored. The window manager hands the focus over right after restoring; once that offer
    // has been refused (the events before this low-priority timer are handled first), accept the
    // focus again so that the user can click into the window.
    entry->focus_release_source = g_timeout_add_full(
        G_PRIORITY_LOW, 300,
        [](gpointer p) -> gboolean {
          auto* r = static_cast<WindowRef*>(p);
          if (auto* e = entry_of(r)) {
            e->focus_release_source = 0;
            release_focus(*e);
          }
          return G_SOURCE_REMOVE;
        },
        ref, nullptr);
  }
  return FALSE;
}

gboolean on_focus_in(GtkWidget* widget, GdkEvent*, gpointer) {
  // An attention request ends when the user comes to the window.
  gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);
  return FALSE;
}

void on_realize(GtkWidget* widget, gpointer data) {
  auto* entry = entry_of(static_cast<WindowRef*>(data));
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!entry || !gdk) return;
  const auto& o = entry->options;
  if (o.decorated && !o.maximisable) {
    // Motif hints: the window manager offers no maximise button and no maximise action.
    int functions = GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE | GDK_FUNC_CLOSE;
    int decorations = GDK_DECOR_BORDER | GDK_DECOR_TITLE | GDK_DECOR_MENU | GDK_DECOR_MINIMIZE;
    if (o.resizable) {
      functions |= GDK_FUNC_RESIZE;
      decorations |= GDK_DECOR_RESIZEH;
    }
    gdk_window_set_functions(gdk, GdkWMFunction(functions));
    gdk_window_set_decorations(gdk, GdkWMDecoration(decorations));
  }
}

gboolean on_map(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  auto* entry = entry_of(ref);
  if (!entry) return FALSE;
  if (entry->ignore_cursor_events) apply_input_shape(widget, true);
  // A page that loaded while its window was hidden is checked now that the window is on screen.
  if (entry->rendering_check_on_map) check_rendering(*ref->backend, ref->label);
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  if (event == WEBKIT_LOAD_FINISHED) check_rendering(*ref->backend, ref->label);
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  if (auto* e = entry_of(ref); e && e->focus_release_source) g_source_remove(e->focus_release_source);
  ref->backend->windows.erase(ref->label);
}

// Logical rectangle of the primary monitor (the first one when none is primary).
GdkRectangle primary_geometry(GdkDisplay* display) {
  GdkRectangle area{0, 0, 0, 0};
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor) gdk_monitor_get_geometry(monitor, &area);
  return area;
}

// True when the window is kept above and the window manager lists it at the top of its stacking
// order (_NET_CLIENT_LIST_STACKING, bottom to top). Lifting such a window again changes nothing on
// screen but still sends the window manager a request and the window a configure notice, twice a
// second from the display watcher: one property read costs less.
// Whether an unmanaged window is the topmost window on screen: the last viewable child of the root
// in the X server's stacking order.
bool unmanaged_on_top(Display* dpy, GdkDisplay* display, Window xid) {
  Window root = None, parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  bool top = false;
  gdk_x11_display_error_trap_push(display);
  if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) {
    for (unsigned int i = count; i-- > 0;) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable) continue;
      top = children[i] == xid;
      break;
    }
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  if (children) XFree(children);
  return top;
}

bool on_top(GtkWindowEntry& e) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(e.window));
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return false;
  GdkDisplay* display = gdk_window_get_display(gdk);
  Display* dpy = GDK_DISPLAY_XDISPLAY(display);
  if (e.unmanaged) return unmanaged_on_top(dpy, display, GDK_WINDOW_XID(gdk));
  if (!(gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ABOVE)) return false;
  const Atom stacking = gdk_x11_get_xatom_by_name_for_display(display, "_NET_CLIENT_LIST_STACKING");
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(display);
  const int status = XGetWindowProperty(dpy, DefaultRootWindow(dpy), stacking, 0, 4096, False, XA_WINDOW, &type, &format,
                                        &count, &after, &data);
  gdk_x11_display_error_trap_pop_ignored(display);
  const bool top = status == Success && data && format == 32 && count > 0 &&
                   reinterpret_cast<unsigned long*>(data)[count - 1] == GDK_WINDOW_XID(gdk);
  if (data) XFree(data);
  return top;
}

void set_client_size(GtkWindowEntry& entry, int width, int height) {
  // A window that the user may not resize takes its size from its content's request.
  if (entry.options.resizable) {
    gtk_window_resize(entry.window, width, height);
  } else {
    gtk_widget_set_size_request(GTK_WIDGET(entry.view), width, height);
  }
}

}  // namespace

Status GtkWindows::create(const WindowOptions& o) {
  main_thread_only(backend_, "windows.create");
  if (backend_.find(o.label)) return failed("a window labelled " + o.label + " exists");
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!widget) return failed("cannot create a window");
  auto* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, o.title.c_str());
  if (o.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(widget);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(widget, rgba);
    gtk_widget_set_app_paintable(widget, TRUE);
  }
  gtk_window_set_decorated(window, o.decorated);
  gtk_window_set_resizable(window, o.resizable);
  gtk_window_set_keep_above(window, o.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, !o.taskbar_button);
  gtk_window_set_skip_pager_hint(window, !o.taskbar_button);
  gtk_window_set_accept_focus(window, o.focusable);
  gtk_window_set_focus_on_map(window, o.focusable && o.focused_at_creation);
  if (o.use_app_icon && !backend_.config.icon_pngs.empty()) {
    GList* icons = nullptr;
    for (const auto& png : backend_.config.icon_pngs) {
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
      if (loader && gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
          gdk_pixbuf_loader_close(loader, nullptr)) {
        if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
          icons = g_list_append(icons, g_object_ref(pixbuf));
      }
      if (loader) g_object_unref(loader);
    }
    gtk_window_set_icon_list(window, icons);
    g_list_free_full(icons, g_object_unref);
  }

  auto view = create_webview(backend_, o);
  if (!view) {
    gtk_widget_destroy(widget);
    return view.error();
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(*view));
  gtk_widget_show(GTK_WIDGET(*view));

  auto& entry = backend_.windows[o.label];
  entry.options = o;
  entry.focusable = o.focusable;
  entry.window = window;
  entry.view = *view;
  entry.ignore_cursor_events = o.ignore_cursor_events;
  entry.rendering = initial_rendering_path(backend_.config.rendering);
  entry.rendering_decided = !needs_rendering_check(backend_.config.rendering, o.transparent);

  if (o.width && o.height) {
    if (o.resizable) {
      gtk_window_set_default_size(window, static_cast<int>(*o.width), static_cast<int>(*o.height));
    } else {
      set_client_size(entry, static_cast<int>(*o.width), static_cast<int>(*o.height));
    }
  }
  if (o.centred) {
    const GdkRectangle area = primary_geometry(gtk_widget_get_display(widget));
    const int w = o.width ? static_cast<int>(*o.width) : 0;
    const int h = o.height ? static_cast<int>(*o.height) : 0;
    gtk_window_move(window, area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
  } else if (o.position) {
    gtk_window_move(window, o.position->x, o.position->y);
  }

  auto* ref = new WindowRef{&backend_, o.label};
  g_object_set_data_full(G_OBJECT(widget), "zestrel-window", ref, [](gpointer p) { delete static_cast<WindowRef*>(p); });
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), ref);
  g_signal_connect(widget, "window-state-event", G_CALLBACK(on_state), ref);
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus_in), ref);
  g_signal_connect(widget, "realize", G_CALLBACK(on_realize), ref);
  g_signal_connect(widget, "map-event", G_CALLBACK(on_map), ref);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), ref);
  if (!entry.rendering_decided) g_signal_connect(*view, "load-changed", G_CALLBACK(on_load_changed), ref);
  if (o.ignore_cursor_events) apply_input_shape(widget, true);
  if (backend_.prepare_window) backend_.prepare_window(entry);
  // The window exists (unmapped) from now on, also while hidden, so its page has a size.
  gtk_widget_realize(widget);

  if (o.visible) {
    if (o.focused_at_creation) {
      gtk_widget_show(widget);
    } else {
      ignore(show_without_activation(o.label));
    }
  }
  return {};
}

bool GtkWindows::exists(const std::string& label) const {
  main_thread_only(backend_, "windows.exists");
  return backend_.windows.count(label) > 0;
}

namespace {
Error no_window(const std::string& label) { return not_found("no window labelled " + label); }
}  // namespace

Status GtkWindows::show(const std::string& label) {
  main_thread_only(backend_, "windows.show");
  auto* e = backend_.find(label);
  if (!e) return no_window(label);
  gtk_widget_show(GTK_WIDGET(e->window));
  return {};
}

Status GtkWindows::show_without_activation(const std::string& label) {
  main_thread_only(backend_, "windows.show_without_activation");
  auto* e = backend_.find(label);
  if (!e) return no_window(label);
  // Mapped with a user time of 0, which tells the window manager not to give it the focus.
  const gboolean focus_on_map = gtk_window_get_focus_on_map(e->window);
  gtk_window_set_focus_on_map(e->window, FALSE);
  gtk_widget_show(GTK_WIDGET(e->window));
  gtk_window_set_focus_on_map(e->window, focus_on_map);
  if (e->ignore_cursor_events) apply_input_shape(GTK_WIDGET(e->window), true);
  return {};
}

Status GtkWindows::hide(const std::string& label) {
  main_thread_only(backend_, "windows.hide");
  auto* e = backend_.find(label);
  if (!e) return no_window(label);
  gtk_widget_hide(GTK_WIDGET(e->window));
  return {};
}

Status GtkWindows::minimise(const std::string& label) {
  main_thread_only(backend_, "windows.minimise");
  auto* e = backend_.find(label);
  if (!e) return no_window(label);
  gtk_window_iconify(e->window);
  return {};
}

Status GtkWindows::unminimise(const std::string& label) {
  main_thread_only(backend_, "windows.unminimise");
  auto* e = backend_.find(label);
  if (!e) return no_window(label);
  // Restoring maps the window again; like show_without_activation it leaves the focus where it is
  // (focus() is the call that activates). Window managers activate a window they restore on its
  // map request whatever its user time says, so the window also refuses the focus until the
  // restore is over.
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(e->window));
      gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) && e->focusable) {
    e->focus_held_back = true;
    apply_focusable(*e);
  }
  const gboolean focus_on_map = gtk_window_get_focus_on_map(e->window);
  gtk_window_set_focus_on_map(e->window, FALSE);
  gtk_window_deiconify(e->window);
  gtk_window_set_focus_on_map(e->window, focus_on_map);
  return {};
}

Status GtkWindows::focus(const std::string& label) {
  main_thread_only(backend_, "windows.focus");
  auto* e = backend_.find(label);
  if (!e) return no_window(label);
  release_focus(*e);
  // GTK stamps the request with the X server's current time, so the window manager grants it.
  gtk_window_present(e->window);
  return {};
}

Result<bool> GtkWindows::is_visible(const std::string& label) {
  main_thread_only(backend_, "windows.is_visible");
  auto* e = backend_.find(label);
  if (!e) return no_window(label);
  return gtk_widget_get_visible(GTK_WIDGET(e->window)) != FALSE;
}

Result<bool> GtkWindows::is_minimised(const std::string& label) {
  main_thread_only(backend_, "windows.is_minimised");
  auto* e = backend_.find(label);
  if (!e) return no_window(label);
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(e->window)))
    return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return e->minimised;
}

Status GtkWindows::request_attention(const std::string& label) {
  main_thread_only(backend_, "windows.request_attention");
  auto* e = backend_.find(label);
  if (!e) return no_window(label);
  gtk_window_set_urgency_hint(e->window, TRUE);
  return {};
}

Status GtkWindows::set_focusable(const std::string& label, bool focusable) {
  main_thread_only(backend_, "windows.set_focusable");
  auto* e = backend_.find(label);
  if (!e) return no_window(label);
  e->focusable = focusable;
  apply_focusable(*e);
  gtk_window_set_focus_on_map(e->window, focusable);
  return {};
}

Status GtkWindows::set_ignore_cursor_events(const std::string& label, bool ignore_events) {
  main_thread_only(backend_, "windows.set_ignore_cursor_events");
  auto* e = backend_.find(label);
  if (!e) return no_window(label);
  e->ignore_cursor_events = ignore_events;
  apply_input_shape(GTK_WIDGET(e->window), ignore_events);
  return {};
}

Status GtkWindows::make_tool_window(const std::string& label) {
  main_thread_only(backend_, "windows.make_tool_window");
  auto* e = backend_.find(label);
  if (!e) return no_window(label);
  gtk_window_set_skip_taskbar_hint(e->window, TRUE);
  gtk_window_set_skip_pager_hint(e->window, TRUE);
  e->focusable = false;
  apply_focusable(*e);
  gtk_window_set_focus_on_map(e->window, FALSE);
  // The window manager reads the window type when the window is first shown.
  if (!gtk_widget_get_mapped(GTK_WIDGET(e->window))) {
    gtk_window_set_type_hint(e->window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    // Window managers stack a focused full-screen window above every "keep above" window, so a
    // slideshow started after us would hide the overlay. On X11 the overlay is therefore left
    // unmanaged (override-redirect, as menus are): the X server stacks it, and raise_topmost puts
    // it back on top whenever another window has come above it. It never takes the focus.
    gtk_widget_realize(GTK_WIDGET(e->window));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(e->window));
    if (gdk && GDK_IS_X11_WINDOW(gdk)) {
      gdk_window_set_override_redirect(gdk, TRUE);
      e->unmanaged = true;
    }
  }
  return {};
}

Status GtkWindows::place_topmost(const std::string& label, const Rect& rect) {
  run_on_main([backend = &backend_, label, rect] {
    auto* e = backend->find(label);
    if (!e) return;
    // GTK speaks logical pixels; under X11 the scale is a whole number.
    const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(e->window)));
    gtk_window_set_keep_above(e->window, TRUE);
    gtk_window_move(e->window, rect.x / scale, rect.y / scale);
    set_client_size(*e, static_cast<int>(rect.width) / scale, static_cast<int>(rect.height) / scale);
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(e->window))) gdk_window_raise(gdk);
  });
  return {};
}

Status GtkWindows::raise_topmost(const std::string& label) {
  run_on_main([backend = &backend_, label] {
    auto* e = backend->find(label);
    if (!e || on_top(*e)) return;
    gtk_window_set_keep_above(e->window, TRUE);
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(e->window))) gdk_window_raise(gdk);
  });
  return {};
}

Status GtkWindows::close(const std::string& label) {
  main_thread_only(backend_, "windows.close");
  auto* e = backend_.find(label);
  if (!e) return no_window(label);
  // Its "destroy" handler takes the entry out; the webview and its web process go with the window.
  gtk_widget_destroy(GTK_WIDGET(e->window));
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
  return {};
}

void GtkWindows::set_event_handler(EventHandler handler) {
  main_thread_only(backend_, "windows.set_event_handler");
  backend_.window_event_handler = std::move(handler);
}

}  // namespace zestrel::platform::gtk
