#include "platform/win32/win32_platform.h"

#include "platform/win32/win32_platform_impl.h"

namespace zestrel::platform::win32 {

Win32Platform::Win32Platform(Win32PlatformConfig config) : impl_(std::make_unique<Impl>()) {
  impl_->backend.engine = make_page_engine({std::move(config.pages), user_data_dir(config.app_id)});
}

Win32Platform::~Win32Platform() = default;

Platform Win32Platform::platform() {
  Impl& i = *impl_;
  return {i.shell, i.windows, i.pages, i.displays, i.foreground, i.tray, i.key_observer, i.key_injector};
}

Win32Platform::Impl& Win32Platform::internals() { return *impl_; }

}  // namespace zestrel::platform::win32
