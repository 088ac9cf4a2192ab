#include "platform/gtk/gtk_compositing.h"

namespace zestrel::platform::gtk {

GtkCompositing::~GtkCompositing() {
  if (screen_ && signal_) g_signal_handler_disconnect(screen_, signal_);
}

bool GtkCompositing::composited() {
  main_thread_only(backend_, "compositing.composited");
  GdkScreen* screen = gdk_screen_get_default();
  // Without a screen nothing is shown at all; there is nothing to keep from showing black.
  return !screen || gdk_screen_is_composited(screen);
}

void GtkCompositing::set_change_handler(ChangeHandler handler) {
  main_thread_only(backend_, "compositing.set_change_handler");
  handler_ = std::move(handler);
  GdkScreen* screen = gdk_screen_get_default();
  if (!screen || screen == screen_) return;
  if (screen_ && signal_) g_signal_handler_disconnect(screen_, signal_);
  screen_ = screen;
  signal_ = g_signal_connect(screen, "composited-changed", G_CALLBACK(on_changed), this);
}

void GtkCompositing::on_changed(GdkScreen* screen, gpointer self) {
  auto* me = static_cast<GtkCompositing*>(self);
  if (me->handler_) me->handler_(gdk_screen_is_composited(screen));
}

}  // namespace zestrel::platform::gtk
