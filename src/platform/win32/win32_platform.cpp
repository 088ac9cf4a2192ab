#include "platform/win32/win32_platform.h"

#include "platform/win32/win32_platform_impl.h"

namespace zestrel::platform::win32 {

const char* const kElevatedForegroundNotice =
    "Prezentácia beží ako správca, preto Windows nepustí do nej šípky z mobilu. Spustite ju bez práv "
    "správcu, alebo spustite ako správca aj Zestrel.";

Win32Platform::Win32Platform(Win32PlatformConfig config) : impl_(std::make_unique<Impl>()) {
  Win32Shell& shell = impl_->shell;
  PageEngineConfig engine;
  engine.pages = std::move(config.pages);
  engine.user_data_dir = user_data_dir(config.app_id);
  engine.log = std::move(config.log);
  engine.fail = [&shell](Error error) { shell.fail(std::move(error)); };
  engine.post = [&shell](std::function<void()> work) { shell.post(std::move(work)); };
  impl_->backend.engine = make_page_engine(engine);
  Win32Tray& tray = impl_->tray;
  impl_->key_injector.set_blocked_notice([&tray] {
    tray.show_notice("Zestrel", kElevatedForegroundNotice);
  });
}

Win32Platform::~Win32Platform() = default;

Platform Win32Platform::platform() {
  Impl& i = *impl_;
  return {i.shell, i.windows, i.pages, i.displays, i.foreground, i.tray, i.key_observer, i.key_injector};
}

Win32Platform::Impl& Win32Platform::internals() { return *impl_; }

}  // namespace zestrel::platform::win32
