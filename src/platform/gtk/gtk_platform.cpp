#include "platform/gtk/gtk_platform.h"

#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/gtk_tray.h"
#include "platform/gtk/gtk_webview.h"
#include "platform/gtk/gtk_window.h"
#include "platform/gtk/x11_foreground.h"
#include "platform/gtk/x11_inject.h"
#include "platform/gtk/x11_keys.h"
#include "platform/gtk/x11_monitors.h"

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
};

GtkPlatform::GtkPlatform(GtkPlatformConfig config) : impl_(std::make_unique<Impl>()) {
  impl_->backend.config = std::move(config);
}

GtkPlatform::~GtkPlatform() = default;

Platform GtkPlatform::platform() {
  auto& i = *impl_;
  return {i.shell, i.windows, i.pages, i.displays, i.foreground, i.tray, i.key_observer, i.key_injector};
}

}  // namespace zestrel::platform::gtk
