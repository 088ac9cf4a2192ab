// The windows on a Wayland session: the GTK windows of the X11 backend, with the overlay (the
// frameless window kept on top) made a layer-shell surface on the overlay layer where the
// compositor offers layer-shell (wlroots, KWin), else an Xwayland window kept above (mutter).
#pragma once

#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/gtk_window.h"
#include "platform/session.h"

namespace zestrel::platform::wayland {

// The windows that become the overlay surface: kept on top and without a frame.
bool is_overlay_window(const WindowOptions& options);

class WaylandWindows final : public Windows {
 public:
  WaylandWindows(gtk::GtkBackend& backend, gtk::GtkWindows& inner, OverlayRoute route);

  Status create(const WindowOptions& options) override { return inner_.create(options); }
  bool exists(const std::string& label) const override { return inner_.exists(label); }
  Status show(const std::string& label) override { return inner_.show(label); }
  Status show_without_activation(const std::string& label) override { return inner_.show_without_activation(label); }
  Status hide(const std::string& label) override { return inner_.hide(label); }
  Status minimise(const std::string& label) override { return inner_.minimise(label); }
  Status unminimise(const std::string& label) override { return inner_.unminimise(label); }
  Status focus(const std::string& label) override { return inner_.focus(label); }
  Result<bool> is_visible(const std::string& label) override { return inner_.is_visible(label); }
  Result<bool> is_minimised(const std::string& label) override { return inner_.is_minimised(label); }
  Status request_attention(const std::string& label) override { return inner_.request_attention(label); }
  Status set_focusable(const std::string& label, bool focusable) override { return inner_.set_focusable(label, focusable); }
  Status set_ignore_cursor_events(const std::string& label, bool ignore) override {
    return inner_.set_ignore_cursor_events(label, ignore);
  }
  Status make_tool_window(const std::string& label) override { return inner_.make_tool_window(label); }
  Status close(const std::string& label) override { return inner_.close(label); }
  // A layer surface goes to the output at the rectangle's place (wayland_outputs.h: a monitor's
  // x, y are its place in the layout) and always stays on the overlay layer.
  Status place_topmost(const std::string& label, const Rect& rect) override;
  Status raise_topmost(const std::string& label) override;
  void set_event_handler(EventHandler handler) override { inner_.set_event_handler(std::move(handler)); }

  OverlayRoute route() const { return route_; }

 private:
  void prepare(gtk::GtkWindowEntry& entry);

  gtk::GtkBackend& backend_;
  gtk::GtkWindows& inner_;
  OverlayRoute route_;
};

}  // namespace zestrel::platform::wayland
