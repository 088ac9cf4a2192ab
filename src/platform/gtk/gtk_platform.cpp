#include "platform/gtk/gtk_platform.h"

#include "platform/gtk/gtk_platform_impl.h"

namespace zestrel::platform::gtk {

GtkPlatform::GtkPlatform(GtkPlatformConfig config) : impl_(std::make_unique<Impl>()) {
  impl_->backend.config = std::move(config);
}

GtkPlatform::~GtkPlatform() = default;

GtkPlatform::Impl& GtkPlatform::internals() { return *impl_; }

Platform GtkPlatform::platform() {
  auto& i = *impl_;
  return {i.shell, i.windows, i.pages, i.displays, i.foreground, i.tray, i.key_observer, i.key_injector};
}

}  // namespace zestrel::platform::gtk
