// Private to the GTK backend and to tools built in this tree (the end-to-end test probe): the
// backend's concerns and their shared state.
#pragma once

#include <optional>

#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/gtk_compositing.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/gtk_tray.h"
#include "platform/gtk/gtk_webview.h"
#include "platform/gtk/gtk_window.h"
#include "platform/gtk/x11_foreground.h"
#include "platform/gtk/x11_inject.h"
#include "platform/gtk/x11_keys.h"
#include "platform/gtk/x11_monitors.h"
#include "platform/xdg_autostart.h"

namespace zestrel::platform::gtk {

struct GtkPlatform::Impl {
  GtkBackend backend;
  GtkShell shell{backend};
  GtkWindows windows{backend};
  GtkPages pages{backend};
  X11Displays displays;
  X11Foreground foreground;
  GtkTray tray{backend};
  X11KeyObserver key_observer;
  X11KeyInjector key_injector;
  GtkCompositing compositing{backend};
  std::optional<XdgAutostart> autostart;  // made with the program's path when the platform is made
};

}  // namespace zestrel::platform::gtk
