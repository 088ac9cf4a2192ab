// The page engine of a Windows build without a web engine: every window is made and behaves as
// usual, but shows no page. No page runs, so no page ever posts a message and events go nowhere.
// A program links this only until it links a real engine (zestrel_page_engine_webview2).
#include "platform/win32/page_engine.h"

namespace zestrel::platform::win32 {

namespace {

class BlankPageEngine final : public PageEngine {
 public:
  Status create_page(const std::string&, HWND, const std::string&, const PageOptions&) override { return {}; }
  void resize(const std::string&, RECT) override {}
  Status post_event(const std::string&, const std::string&, const std::string&) override { return {}; }
  void set_message_handler(MessageHandler) override {}
  void destroy(const std::string&) override {}
};

}  // namespace

std::unique_ptr<PageEngine> make_page_engine(const PageEngineConfig&) { return std::make_unique<BlankPageEngine>(); }

}  // namespace zestrel::platform::win32
