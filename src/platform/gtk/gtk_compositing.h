#pragma once

#include "platform/compositing.h"
#include "platform/gtk/gtk_backend.h"

namespace zestrel::platform::gtk {

// GDK watches the screen's compositing-manager selection (_NET_WM_CM_S<n>, through XFixes selection
// notices on X11) and reports each change as the screen's "composited-changed" signal.
class GtkCompositing final : public Compositing {
 public:
  explicit GtkCompositing(GtkBackend& backend) : backend_(backend) {}
  ~GtkCompositing() override;

  bool composited() override;
  void set_change_handler(ChangeHandler handler) override;

 private:
  static void on_changed(GdkScreen* screen, gpointer self);

  GtkBackend& backend_;
  ChangeHandler handler_;
  GdkScreen* screen_ = nullptr;  // the screen the signal is connected on
  gulong signal_ = 0;
};

}  // namespace zestrel::platform::gtk
