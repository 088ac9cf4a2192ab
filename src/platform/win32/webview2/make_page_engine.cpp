// The page engine zestrel.exe links: WebView2, or, when its runtime is missing, an engine that tells
// the user so and fails the first window (start-up then ends the program with an error).
#include <memory>

#include "platform/win32/webview2_engine.h"

namespace zestrel::platform::win32 {

namespace {

class MissingRuntime final : public PageEngine {
 public:
  explicit MissingRuntime(Error reason) : reason_(std::move(reason)) {}

  Status create_page(const std::string&, HWND, const std::string&, const PageOptions&) override {
    if (!told_) {
      told_ = true;
      show_missing_runtime_message();
    }
    return reason_;
  }
  void resize(const std::string&, RECT) override {}
  Status post_event(const std::string& label, const std::string&, const std::string&) override {
    return not_found("no page " + label);
  }
  void set_message_handler(MessageHandler) override {}
  void destroy(const std::string&) override {}

 private:
  Error reason_;
  bool told_ = false;
};

std::wstring program_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return L".";
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

}  // namespace

std::unique_ptr<PageEngine> make_page_engine(const PageEngineConfig& config) {
  auto loader = load_webview2(program_folder());
  if (!loader) return std::make_unique<MissingRuntime>(loader.error());
  WebView2Engine::Options options;
  options.loader = *loader;
  options.pages = config.pages;
  options.user_data_folder = config.user_data_dir;
  options.composition = make_direct_composition();
#ifdef ZESTREL_DEV_TOOLS
  options.dev_tools = true;
#endif
  return std::make_unique<WebView2Engine>(std::move(options));
}

}  // namespace zestrel::platform::win32
