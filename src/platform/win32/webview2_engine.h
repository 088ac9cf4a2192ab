// The page engine on WebView2: the one place that talks to WebView2. Every page lives in one
// WebView2 environment whose user data (local storage included) sits in the per-user folder the
// backend gives. Pages are served from the built-in assets on a private https origin through
// WebResourceRequested, messages travel over postMessage: a page's call carries an id and gets
// exactly one reply with that id; host events reach a page as {event, payload} messages.
//
// Threads: WebView2's objects belong to the thread that made the environment (the UI thread, which
// runs the message loop); their completion and event handlers run there too. Every call of the
// engine must come from that thread: a call from another one is refused before it reaches WebView2.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/assets.h"
#include "platform/pages.h"
#include "platform/result.h"
#include "platform/win32/page_engine.h"
#include "webview2_mingw.h"

namespace zestrel::platform::win32 {

// The origin the pages are served from. A host name under the reserved .invalid top-level domain
// never resolves, so a request the handler does not answer can reach no server.
inline constexpr const char* kPageOrigin = "https://zestrel.invalid";

// WebView2Loader.dll's two entry points, found at run time so that a missing loader is reported
// like a missing runtime instead of stopping the process before main().
struct WebView2Loader {
  using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, PCWSTR user_data_folder,
                                                     ICoreWebView2EnvironmentOptions* options,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);
  using AvailableVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, LPWSTR* version);
  CreateEnvironment create_environment = nullptr;
  AvailableVersion available_version = nullptr;
};

// Loads WebView2Loader.dll from the program's folder and checks that an installed WebView2 runtime
// answers. Fails with ErrorKind::Unavailable when the loader or the runtime is missing.
Result<WebView2Loader> load_webview2(const std::wstring& program_folder);

// The Slovak message box shown when the runtime is missing.
extern const wchar_t* const kMissingRuntimeText;
void show_missing_runtime_message();

// Visual hosting: the DirectComposition visual a transparent page draws into, bound to its window
// (which has WS_EX_NOREDIRECTIONBITMAP, so only the visual's pixels, alpha included, are seen).
class CompositionHost {
 public:
  virtual ~CompositionHost() = default;
  // A root visual shown in window; the page's composition controller renders into it.
  virtual Result<Microsoft::WRL::ComPtr<IUnknown>> root_visual(HWND window) = 0;
  // Shows what changed in the visual tree.
  virtual void commit() = 0;
  // Drops what root_visual made for window.
  virtual void release(HWND window) = 0;
};

// The DirectComposition device of the process (dcomp.dll).
std::unique_ptr<CompositionHost> make_direct_composition();

class WebView2Engine final : public PageEngine {
 public:
  struct Options {
    WebView2Loader loader;
    AssetLookup pages;
    std::string user_data_folder;  // UTF-8
    std::unique_ptr<CompositionHost> composition;
    bool dev_tools = false;  // dev tools, browser keys and the default context menu: development builds only
    // page_engine.h's PageEngineConfig: the program's log, the end of the program when a page can
    // no longer be shown, and work run later on the UI thread (how a lost page is rebuilt outside
    // the WebView2 callback that reported the loss).
    std::function<void(const std::string&)> log;
    std::function<void(Error)> fail;
    std::function<void(std::function<void()>)> post;
  };

  // Made on the UI thread, which must stay the only one that calls it. The environment is made
  // asynchronously: pages asked for before it is ready are built once it is.
  explicit WebView2Engine(Options options);
  ~WebView2Engine() override;
  WebView2Engine(const WebView2Engine&) = delete;
  WebView2Engine& operator=(const WebView2Engine&) = delete;

  Status create_page(const std::string& label, HWND host, const std::string& page_path,
                     const PageOptions& options) override;
  void resize(const std::string& label, RECT client) override;
  void set_visible(const std::string& label, bool visible) override;
  void moved(const std::string& label) override;
  // An event for a page that has not loaded yet is dropped, as WebKitGTK drops one that arrives
  // before the page's dispatch function exists: a page learns the current state by asking.
  Status post_event(const std::string& label, const std::string& event, const std::string& payload_json) override;
  void set_message_handler(MessageHandler handler) override;
  void destroy(const std::string& label) override;
  // Gives a focusable page the keyboard focus (its window was activated).
  void focus(const std::string& label) override;
  // A transparent page is hosted in composition mode, where WebView2 is not sure to notice a new
  // monitor scale by itself: the engine sets it.
  void scale_changed(const std::string& label, UINT dpi) override;

 private:
  struct State;
  struct Page;
  Status on_ui_thread(const char* call) const;

  DWORD ui_thread_;
  std::shared_ptr<State> state_;
};

// The https URL of a built-in page ("overlay.html" -> "https://zestrel.invalid/overlay.html") and
// back: the asset path of a URL on the page origin, without query or fragment; nullopt for any
// other URL. A page may navigate only within the page origin.
std::string page_url(const std::string& page);
std::optional<std::string> asset_path_of(const std::string& url);

// The JSON text of the reply to the call with id: {"reply":id,"ok":true,"value":...} or
// {"reply":id,"ok":false,"error":"..."}. A value that is not JSON text is sent as null.
std::string reply_json(std::int64_t id, const PageAnswer& answer);
// The JSON text of a host event: {"event":name,"payload":...}; a payload that is not JSON is null.
std::string event_json(const std::string& event, const std::string& payload_json);

}  // namespace zestrel::platform::win32
