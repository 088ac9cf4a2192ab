#include "platform/gtk/gtk_platform.h"

#include <filesystem>
#include <system_error>

#include "platform/gtk/gtk_platform_impl.h"

namespace zestrel::platform::gtk {

GtkPlatform::GtkPlatform(GtkPlatformConfig config) : impl_(std::make_unique<Impl>()) {
  impl_->backend.config = std::move(config);
  // Start at login runs this very executable.
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && !impl_->backend.config.desktop_id.empty())
    impl_->autostart.emplace(xdg_config_home(), impl_->backend.config.desktop_id, exe.string());
}

GtkPlatform::~GtkPlatform() = default;

GtkPlatform::Impl& GtkPlatform::internals() { return *impl_; }

Platform GtkPlatform::platform() {
  auto& i = *impl_;
  return {i.shell, i.windows, i.pages, i.displays, i.foreground, i.tray, i.key_observer, i.key_injector,
          i.autostart ? &*i.autostart : nullptr, &i.compositing};
}

}  // namespace zestrel::platform::gtk
