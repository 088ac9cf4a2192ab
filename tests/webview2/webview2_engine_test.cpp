// The WebView2 page engine against stand-ins of WebView2's objects (built on the real SDK header, so
// they have its vtables): the order of calls, completions that arrive later, reference counts, a
// reply for every call, and the UI-thread rule. Runs under Wine; the real loader is also asked once.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "com_handler.h"
#include "platform/win32/webview2_engine.h"
#include "webview2_stand_ins.h"

namespace zestrel::platform::win32 {
namespace {

using Microsoft::WRL::ComPtr;

std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }  // ASCII test data
std::string narrow(const wchar_t* s) {
  std::string out;
  for (; s && *s; ++s) out.push_back(static_cast<char>(*s));
  return out;
}
LPWSTR co_string(const std::string& s) {
  const std::wstring w = wide(s);
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
  std::copy(w.c_str(), w.c_str() + w.size() + 1, out);
  return out;
}

// What the stand-ins saw, and the completions WebView2 would deliver later on the UI thread.
struct World {
  DWORD ui_thread = GetCurrentThreadId();
  int live = 0;  // stand-in objects not yet released to zero
  std::vector<std::string> log;
  std::vector<std::string> off_thread;  // calls that came from another thread
  std::vector<std::string> failures;    // what the engine gave up on (Options::fail)
  std::deque<std::function<void()>> later;
  std::wstring user_data_folder;

  void call(const std::string& what) {
    log.push_back(what);
    if (GetCurrentThreadId() != ui_thread) off_thread.push_back(what);
  }
  // Runs the completions queued so far, as one turn of the UI thread's message loop would; what
  // they queue in turn waits for the next call.
  void run_later() {
    auto now = std::move(later);
    later.clear();
    for (auto& next : now) next();
  }
  bool saw(const std::string& what) const { return std::find(log.begin(), log.end(), what) != log.end(); }
};
World* world = nullptr;

// IUnknown for a stand-in: reference counted, answers the interface IDs it is given.
#define STAND_IN_UNKNOWN                                                                          \
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override { return query(riid, out); } \
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }                                   \
  ULONG STDMETHODCALLTYPE Release() override {                                                   \
    const ULONG left = --refs;                                                                   \
    if (left == 0) delete this;                                                                  \
    return left;                                                                                 \
  }

// QueryInterface of a stand-in: `as` for IUnknown and for each of ids.
template <class Interface>
HRESULT answer_query(Interface* as, REFIID riid, void** out, std::initializer_list<IID> ids) {
  bool known = IsEqualIID(riid, IID_IUnknown);
  for (const IID& id : ids) known = known || IsEqualIID(riid, id);
  if (!known) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  *out = as;
  as->AddRef();
  return S_OK;
}

struct Tracked {
  Tracked() { ++world->live; }
  virtual ~Tracked() { --world->live; }
  ULONG refs = 1;
};

using webview2::adopt;

struct Visual final : IUnknown, Tracked {
  HRESULT query(REFIID riid, void** out) { return answer_query<IUnknown>(this, riid, out, {}); }
  STAND_IN_UNKNOWN
};

struct Settings final : StandIn_ICoreWebView2Settings6, Tracked {
  std::map<std::string, BOOL> values;
  HRESULT query(REFIID riid, void** out) {
    return answer_query<ICoreWebView2Settings6>(
        this, riid, out,
        {__uuidof(ICoreWebView2Settings), __uuidof(ICoreWebView2Settings2), __uuidof(ICoreWebView2Settings3),
         __uuidof(ICoreWebView2Settings4), __uuidof(ICoreWebView2Settings5), __uuidof(ICoreWebView2Settings6)});
  }
  STAND_IN_UNKNOWN
#define SETTING(name)                                        \
  HRESULT STDMETHODCALLTYPE put_##name(BOOL on) override { \
    world->call("settings." #name);                          \
    values[#name] = on;                                      \
    return S_OK;                                             \
  }
  SETTING(AreDefaultContextMenusEnabled)
  SETTING(AreDevToolsEnabled)
  SETTING(IsZoomControlEnabled)
  SETTING(IsStatusBarEnabled)
  SETTING(AreHostObjectsAllowed)
  SETTING(AreBrowserAcceleratorKeysEnabled)
  SETTING(IsPinchZoomEnabled)
  SETTING(IsSwipeNavigationEnabled)
#undef SETTING
};

struct Response final : StandIn_ICoreWebView2WebResourceResponse, Tracked {
  int status = 0;
  std::string headers;
  std::string body;
  HRESULT query(REFIID riid, void** out) {
    return answer_query<ICoreWebView2WebResourceResponse>(this, riid, out, {__uuidof(ICoreWebView2WebResourceResponse)});
  }
  STAND_IN_UNKNOWN
};

struct Request final : StandIn_ICoreWebView2WebResourceRequest, Tracked {
  std::string uri;
  HRESULT query(REFIID riid, void** out) {
    return answer_query<ICoreWebView2WebResourceRequest>(this, riid, out, {__uuidof(ICoreWebView2WebResourceRequest)});
  }
  STAND_IN_UNKNOWN
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = co_string(uri);
    return S_OK;
  }
};

struct ResourceArgs final : StandIn_ICoreWebView2WebResourceRequestedEventArgs, Tracked {
  ComPtr<Request> request = adopt(new Request);
  ComPtr<ICoreWebView2WebResourceResponse> response;
  HRESULT query(REFIID riid, void** out) {
    return answer_query<ICoreWebView2WebResourceRequestedEventArgs>(this, riid, out, {__uuidof(ICoreWebView2WebResourceRequestedEventArgs)});
  }
  STAND_IN_UNKNOWN
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    return request.CopyTo(out);
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* made) override {
    response = made;
    return S_OK;
  }
};

struct MessageArgs final : StandIn_ICoreWebView2WebMessageReceivedEventArgs, Tracked {
  std::string source, json;
  HRESULT query(REFIID riid, void** out) {
    return answer_query<ICoreWebView2WebMessageReceivedEventArgs>(this, riid, out, {__uuidof(ICoreWebView2WebMessageReceivedEventArgs)});
  }
  STAND_IN_UNKNOWN
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    *out = co_string(source);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override {
    *out = co_string(json);
    return S_OK;
  }
};

struct NavigationArgs final : StandIn_ICoreWebView2NavigationStartingEventArgs, Tracked {
  std::string uri;
  BOOL cancel = FALSE;
  HRESULT query(REFIID riid, void** out) {
    return answer_query<ICoreWebView2NavigationStartingEventArgs>(this, riid, out, {__uuidof(ICoreWebView2NavigationStartingEventArgs)});
  }
  STAND_IN_UNKNOWN
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = co_string(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL on) override {
    cancel = on;
    return S_OK;
  }
};

struct NewWindowArgs final : StandIn_ICoreWebView2NewWindowRequestedEventArgs, Tracked {
  std::string uri;
  BOOL handled = FALSE;
  HRESULT query(REFIID riid, void** out) {
    return answer_query<ICoreWebView2NewWindowRequestedEventArgs>(this, riid, out, {__uuidof(ICoreWebView2NewWindowRequestedEventArgs)});
  }
  STAND_IN_UNKNOWN
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = co_string(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL on) override {
    handled = on;
    return S_OK;
  }
};

struct ProcessFailedArgs final : StandIn_ICoreWebView2ProcessFailedEventArgs, Tracked {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  HRESULT query(REFIID riid, void** out) {
    return answer_query<ICoreWebView2ProcessFailedEventArgs>(this, riid, out, {__uuidof(ICoreWebView2ProcessFailedEventArgs)});
  }
  STAND_IN_UNKNOWN
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
    *out = kind;
    return S_OK;
  }
};

struct WebView final : StandIn_ICoreWebView2, Tracked {
  std::string name;
  ComPtr<Settings> settings = adopt(new Settings);
  std::map<INT64, ComPtr<ICoreWebView2WebMessageReceivedEventHandler>> message_handlers;
  std::map<INT64, ComPtr<ICoreWebView2WebResourceRequestedEventHandler>> resource_handlers;
  std::map<INT64, ComPtr<ICoreWebView2NavigationStartingEventHandler>> navigation_handlers;
  std::map<INT64, ComPtr<ICoreWebView2NewWindowRequestedEventHandler>> new_window_handlers;
  std::map<INT64, ComPtr<ICoreWebView2ProcessFailedEventHandler>> process_handlers;
  INT64 next_token = 1;
  std::vector<std::string> posted;  // PostWebMessageAsJson, in order

  HRESULT query(REFIID riid, void** out) {
    return answer_query<ICoreWebView2>(this, riid, out, {__uuidof(ICoreWebView2)});
  }
  STAND_IN_UNKNOWN
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    world->call(name + ".get_Settings");
    return settings.CopyTo(out);
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    world->call(name + ".Navigate " + narrow(uri));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    world->call(name + ".AddWebResourceRequestedFilter " + narrow(uri) +
                (context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL ? " all" : " some"));
    return S_OK;
  }
  template <class Handler>
  HRESULT add(std::map<INT64, ComPtr<Handler>>& handlers, const char* what, Handler* handler,
              EventRegistrationToken* token) {
    world->call(name + ".add_" + what);
    token->value = next_token++;
    handlers[token->value] = handler;
    return S_OK;
  }
  template <class Handler>
  HRESULT remove(std::map<INT64, ComPtr<Handler>>& handlers, const char* what, EventRegistrationToken token) {
    world->call(name + ".remove_" + what);
    return handlers.erase(token.value) ? S_OK : E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
    return add(resource_handlers, "WebResourceRequested", handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override {
    return remove(resource_handlers, "WebResourceRequested", token);
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return add(message_handlers, "WebMessageReceived", handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
    return remove(message_handlers, "WebMessageReceived", token);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return add(navigation_handlers, "NavigationStarting", handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override {
    return remove(navigation_handlers, "NavigationStarting", token);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return add(new_window_handlers, "NewWindowRequested", handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override {
    return remove(new_window_handlers, "NewWindowRequested", token);
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                              EventRegistrationToken* token) override {
    return add(process_handlers, "ProcessFailed", handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override {
    return remove(process_handlers, "ProcessFailed", token);
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    world->call(name + ".PostWebMessageAsJson");
    posted.push_back(narrow(json));
    return S_OK;
  }

  // The page posts a message, as WebView2 raises it on the UI thread.
  void page_posts(const std::string& json, const std::string& source) {
    auto args = adopt(new MessageArgs);
    args->source = source;
    args->json = json;
    auto handlers = message_handlers;  // a handler may remove itself
    for (auto& [token, handler] : handlers) handler->Invoke(this, args.Get());
  }
  // The page starts a navigation (a link, a script, a dropped file); true when it was cancelled.
  bool page_navigates(const std::string& uri);
  // The page opens a window; true when the host handled it (no window opens).
  bool page_opens_window(const std::string& uri);
  // A WebView2 process of this page ends.
  void process_fails(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  // The page requests a URL.
  ComPtr<ResourceArgs> page_requests(const std::string& uri) {
    auto args = adopt(new ResourceArgs);
    args->request->uri = uri;
    auto handlers = resource_handlers;
    for (auto& [token, handler] : handlers) handler->Invoke(this, args.Get());
    return args;
  }
};

bool WebView::page_navigates(const std::string& uri) {
  auto args = adopt(new NavigationArgs);
  args->uri = uri;
  auto handlers = navigation_handlers;
  for (auto& [token, handler] : handlers) handler->Invoke(this, args.Get());
  return args->cancel;
}
bool WebView::page_opens_window(const std::string& uri) {
  auto args = adopt(new NewWindowArgs);
  args->uri = uri;
  auto handlers = new_window_handlers;
  for (auto& [token, handler] : handlers) handler->Invoke(this, args.Get());
  return args->handled;
}
void WebView::process_fails(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  auto args = adopt(new ProcessFailedArgs);
  args->kind = kind;
  ComPtr<WebView> keep = this;  // the engine may let go of this view while it handles the event
  auto handlers = process_handlers;
  for (auto& [token, handler] : handlers) handler->Invoke(this, args.Get());
}

// A controller; with composition it also answers ICoreWebView2CompositionController, as WebView2's does.
struct Controller final : StandIn_ICoreWebView2Controller4, StandIn_ICoreWebView2CompositionController, Tracked {
  std::string name;
  bool composition = false;
  ComPtr<WebView> view = adopt(new WebView);
  std::optional<RECT> bounds;
  std::optional<COREWEBVIEW2_COLOR> background;
  ComPtr<IUnknown> visual;
  bool closed = false;
  std::optional<COREWEBVIEW2_COLOR> created_background;  // from the options it was created with
  std::optional<BOOL> external_drop;
  std::optional<double> scale;

  explicit Controller(std::string label, bool with_composition) : name(std::move(label)), composition(with_composition) {
    view->name = name;
  }
  HRESULT query(REFIID riid, void** out) {
    if (composition && IsEqualIID(riid, __uuidof(ICoreWebView2CompositionController)))
      return answer_query<ICoreWebView2CompositionController>(this, riid, out, {riid});
    return answer_query<ICoreWebView2Controller4>(
        this, riid, out,
        {__uuidof(ICoreWebView2Controller), __uuidof(ICoreWebView2Controller2), __uuidof(ICoreWebView2Controller3),
         __uuidof(ICoreWebView2Controller4)});
  }
  STAND_IN_UNKNOWN
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    world->call(name + ".get_CoreWebView2");
    return closed ? E_UNEXPECTED : view.CopyTo(out);
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    world->call(name + ".put_Bounds");
    bounds = r;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL on) override {
    world->call(name + ".put_IsVisible " + (on ? "true" : "false"));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    world->call(name + ".MoveFocus");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override {
    world->call(name + ".put_DefaultBackgroundColor");
    background = color;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL on) override {
    world->call(name + ".put_AllowExternalDrop");
    external_drop = on;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ShouldDetectMonitorScaleChanges(BOOL on) override {
    world->call(name + std::string(".put_ShouldDetectMonitorScaleChanges ") + (on ? "true" : "false"));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_RasterizationScale(double value) override {
    world->call(name + ".put_RasterizationScale");
    scale = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_RootVisualTarget(IUnknown* target) override {
    world->call(name + ".put_RootVisualTarget");
    visual = target;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    world->call(name + ".Close");
    closed = true;
    visual.Reset();
    return S_OK;
  }
};

struct Composition final : CompositionHost {
  std::map<HWND, ComPtr<IUnknown>> visuals;
  Result<ComPtr<IUnknown>> root_visual(HWND window) override {
    world->call("composition.root_visual");
    ComPtr<IUnknown> visual = adopt<IUnknown>(new Visual);
    visuals[window] = visual;
    return visual;
  }
  void commit() override { world->call("composition.commit"); }
  void release(HWND window) override {
    world->call("composition.release");
    visuals.erase(window);
  }
};

HWND kPairingWindow = reinterpret_cast<HWND>(0x100);
HWND kOverlayWindow = reinterpret_cast<HWND>(0x200);

struct ControllerOptions final : StandIn_ICoreWebView2ControllerOptions3, Tracked {
  std::optional<COREWEBVIEW2_COLOR> background;
  HRESULT query(REFIID riid, void** out) {
    return answer_query<ICoreWebView2ControllerOptions3>(
        this, riid, out,
        {__uuidof(ICoreWebView2ControllerOptions), __uuidof(ICoreWebView2ControllerOptions2),
         __uuidof(ICoreWebView2ControllerOptions3)});
  }
  STAND_IN_UNKNOWN
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override {
    background = color;
    return S_OK;
  }
};

struct Environment final : StandIn_ICoreWebView2Environment10, Tracked {
  std::map<std::string, ComPtr<Controller>> made;  // by window name, the latest
  HRESULT fail_controllers = S_OK;
  bool with_options = true;  // false: a runtime older than the controller options

  static std::string window_name(HWND window) {
    return window == kPairingWindow ? "pairing" : window == kOverlayWindow ? "overlay" : "other";
  }
  HRESULT query(REFIID riid, void** out) {
    if (!with_options && IsEqualIID(riid, __uuidof(ICoreWebView2Environment10))) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    return answer_query<ICoreWebView2Environment10>(
        this, riid, out,
        {__uuidof(ICoreWebView2Environment), __uuidof(ICoreWebView2Environment2), __uuidof(ICoreWebView2Environment3),
         __uuidof(ICoreWebView2Environment4), __uuidof(ICoreWebView2Environment5), __uuidof(ICoreWebView2Environment6),
         __uuidof(ICoreWebView2Environment7), __uuidof(ICoreWebView2Environment8), __uuidof(ICoreWebView2Environment9),
         __uuidof(ICoreWebView2Environment10)});
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** out) override {
    return adopt<ICoreWebView2ControllerOptions>(new ControllerOptions).CopyTo(out);
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2CompositionControllerWithOptions(
      HWND window, ICoreWebView2ControllerOptions* options,
      ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler* handler) override {
    const std::string name = window_name(window);
    world->call("environment.CreateCoreWebView2CompositionControllerWithOptions " + name);
    ComPtr<ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler> done = handler;
    auto controller = adopt(new Controller(name, true));
    controller->created_background = static_cast<ControllerOptions*>(options)->background;
    made[name] = controller;
    world->later.push_back([done, controller] {
      done->Invoke(S_OK, static_cast<ICoreWebView2CompositionController*>(controller.Get()));
    });
    return S_OK;
  }
  STAND_IN_UNKNOWN
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND window,
                                                         ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    const std::string name = window_name(window);
    world->call("environment.CreateCoreWebView2Controller " + name);
    if (FAILED(fail_controllers)) return fail_controllers;
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done = handler;
    auto controller = adopt(new Controller(name, false));
    made[name] = controller;
    world->later.push_back([done, controller] { done->Invoke(S_OK, controller.Get()); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2CompositionController(
      HWND window, ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler* handler) override {
    const std::string name = window_name(window);
    world->call("environment.CreateCoreWebView2CompositionController " + name);
    ComPtr<ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler> done = handler;
    auto controller = adopt(new Controller(name, true));
    made[name] = controller;
    world->later.push_back([done, controller] {
      done->Invoke(S_OK, static_cast<ICoreWebView2CompositionController*>(controller.Get()));
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) override {
    auto response = adopt(new Response);
    response->status = status;
    response->headers = narrow(headers);
    if (content) {
      char buffer[256];
      ULONG got = 0;
      while (SUCCEEDED(content->Read(buffer, sizeof buffer, &got)) && got > 0) response->body.append(buffer, got);
    }
    return response.CopyTo(out);
  }
};

ComPtr<Environment> the_environment;
HRESULT environment_answer = S_OK;

HRESULT STDAPICALLTYPE create_environment(PCWSTR, PCWSTR user_data, ICoreWebView2EnvironmentOptions*,
                                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  world->call("CreateCoreWebView2EnvironmentWithOptions");
  world->user_data_folder = user_data ? user_data : L"";
  ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done = handler;
  world->later.push_back([done] { done->Invoke(environment_answer, SUCCEEDED(environment_answer) ? the_environment.Get() : nullptr); });
  return S_OK;
}

const unsigned char kOverlayHtml[] = "<!doctype html><title>overlay</title>";

class WebView2EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world = &world_;
    environment_answer = S_OK;
    the_environment = adopt(new Environment);
    WebView2Engine::Options options;
    options.loader.create_environment = create_environment;
    options.pages = [](std::string_view path) -> std::optional<Asset> {
      if (path != "overlay.html") return std::nullopt;
      return Asset{"overlay.html", "text/html; charset=utf-8", kOverlayHtml, sizeof kOverlayHtml - 1};
    };
    options.user_data_folder = "C:\\Users\\presenter\\AppData\\Local\\app.zestrel.desktop";
    auto composition = std::make_unique<Composition>();
    composition_ = composition.get();
    options.composition = std::move(composition);
    options.log = [](const std::string& line) { world->call("log " + line); };
    options.fail = [](Error error) { world->failures.push_back(error.message); };
    options.post = [](std::function<void()> work) { world->later.push_back(std::move(work)); };
    engine_ = std::make_unique<WebView2Engine>(std::move(options));
  }
  void TearDown() override {
    engine_.reset();
    world_.run_later();
    world_.run_later();
    the_environment.Reset();
    EXPECT_EQ(world_.live, 0) << "stand-ins still referenced after the engine went";
    EXPECT_EQ(world_.off_thread, std::vector<std::string>{});
    world = nullptr;
  }

  // Both windows' pages, built and loaded.
  void make_both_pages() {
    ASSERT_TRUE(engine_->create_page("pairing", kPairingWindow, "pairing.html", {false, true}).ok());
    ASSERT_TRUE(engine_->create_page("overlay", kOverlayWindow, "overlay.html", {true, false}).ok());
    world_.run_later();  // the environment
    world_.run_later();  // the controllers
  }
  Controller& controller(const std::string& name) { return *the_environment->made.at(name).Get(); }
  WebView& view(const std::string& name) { return *controller(name).view.Get(); }

  World world_;
  Composition* composition_ = nullptr;
  std::unique_ptr<WebView2Engine> engine_;
};

TEST_F(WebView2EngineTest, BuildsBothPagesInOneEnvironmentOnceItIsReady) {
  ASSERT_TRUE(engine_->create_page("pairing", kPairingWindow, "pairing.html", {false, true}).ok());
  ASSERT_TRUE(engine_->create_page("overlay", kOverlayWindow, "overlay.html", {true, false}).ok());
  // The window is resized before WebView2 has handed over any controller: the page takes the last size.
  engine_->resize("overlay", RECT{0, 0, 800, 600});
  engine_->resize("overlay", RECT{0, 0, 1920, 1080});
  EXPECT_EQ(world_.log, std::vector<std::string>{"CreateCoreWebView2EnvironmentWithOptions"});
  EXPECT_EQ(world_.user_data_folder, L"C:\\Users\\presenter\\AppData\\Local\\app.zestrel.desktop");

  world_.run_later();
  EXPECT_TRUE(world_.saw("environment.CreateCoreWebView2Controller pairing"));
  EXPECT_TRUE(world_.saw("environment.CreateCoreWebView2CompositionControllerWithOptions overlay"));
  world_.log.clear();
  world_.run_later();

  // The overlay: visual hosting into a committed composition visual, a transparent background, and
  // the page navigated only after its handlers and size are in place.
  const std::vector<std::string> overlay_calls = [&] {
    std::vector<std::string> calls;
    for (const auto& call : world_.log)
      if (call.rfind("overlay.", 0) == 0 || call.rfind("composition.", 0) == 0) calls.push_back(call);
    return calls;
  }();
  EXPECT_EQ(overlay_calls, (std::vector<std::string>{
                               "composition.root_visual",
                               "overlay.put_RootVisualTarget",
                               "overlay.put_DefaultBackgroundColor",
                               "overlay.put_AllowExternalDrop",
                               "overlay.get_CoreWebView2",
                               "overlay.get_Settings",
                               "overlay.AddWebResourceRequestedFilter https://zestrel.invalid/* all",
                               "overlay.add_WebResourceRequested",
                               "overlay.add_WebMessageReceived",
                               "overlay.add_NavigationStarting",
                               "overlay.add_NewWindowRequested",
                               "overlay.add_ProcessFailed",
                               "overlay.put_Bounds",
                               "composition.commit",
                               "overlay.put_IsVisible true",
                               "overlay.Navigate https://zestrel.invalid/overlay.html",
                           }));
  ASSERT_TRUE(controller("overlay").background.has_value());
  EXPECT_EQ(controller("overlay").background->A, 0);
  EXPECT_EQ(controller("overlay").visual.Get(), composition_->visuals.at(kOverlayWindow).Get());
  ASSERT_TRUE(controller("overlay").bounds.has_value());
  EXPECT_EQ(controller("overlay").bounds->right, 1920);
  EXPECT_EQ(controller("overlay").bounds->bottom, 1080);

  // The pairing window: windowed hosting with the default background, same origin.
  EXPECT_TRUE(world_.saw("pairing.Navigate https://zestrel.invalid/pairing.html"));
  EXPECT_FALSE(world_.saw("pairing.put_DefaultBackgroundColor"));
  EXPECT_FALSE(world_.saw("pairing.put_RootVisualTarget"));
  // Neither page takes the focus by itself.
  EXPECT_FALSE(world_.saw("pairing.MoveFocus"));
  EXPECT_FALSE(world_.saw("overlay.MoveFocus"));

  // Release settings: no context menu, no zoom, no dev tools, no browser keys.
  for (const char* name : {"pairing", "overlay"}) {
    SCOPED_TRACE(name);
    const auto& values = view(name).settings->values;
    for (const char* off : {"AreDefaultContextMenusEnabled", "AreDevToolsEnabled", "IsZoomControlEnabled",
                            "IsStatusBarEnabled", "AreHostObjectsAllowed", "AreBrowserAcceleratorKeysEnabled",
                            "IsPinchZoomEnabled", "IsSwipeNavigationEnabled"}) {
      ASSERT_TRUE(values.count(off)) << off;
      EXPECT_FALSE(values.at(off)) << off;
    }
  }

  // Focus moves only into the focusable page, and only when asked.
  engine_->focus("overlay");
  engine_->focus("pairing");
  EXPECT_FALSE(world_.saw("overlay.MoveFocus"));
  EXPECT_TRUE(world_.saw("pairing.MoveFocus"));
}

TEST_F(WebView2EngineTest, ServesBuiltInPagesOnItsOriginOnly) {
  make_both_pages();
  auto found = view("overlay").page_requests("https://zestrel.invalid/overlay.html?v=2#top");
  ASSERT_TRUE(found->response);
  auto* response = static_cast<Response*>(found->response.Get());
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, reinterpret_cast<const char*>(kOverlayHtml));
  EXPECT_NE(response->headers.find("Content-Type: text/html; charset=utf-8"), std::string::npos);

  auto missing = view("overlay").page_requests("https://zestrel.invalid/nothing.js");
  ASSERT_TRUE(missing->response);
  EXPECT_EQ(static_cast<Response*>(missing->response.Get())->status, 404);

  // Another origin is left to WebView2 (the relay's WebSocket, for one).
  for (const char* other : {"https://zestrel.invalid.example/overlay.html", "wss://relay.example/ws/desktop",
                            "http://zestrel.invalid/overlay.html"})
    EXPECT_FALSE(view("overlay").page_requests(other)->response) << other;
}

TEST_F(WebView2EngineTest, EveryCallFromAPageGetsOneReplyWithItsId) {
  make_both_pages();
  const std::string origin = "https://zestrel.invalid/overlay.html";
  WebView& overlay = view("overlay");

  // No handler yet: the call is still answered.
  overlay.page_posts(R"({"id":1,"kind":"invoke","command":"send_slide","args":{"dir":"next"}})", origin);
  ASSERT_EQ(overlay.posted.size(), 1u);
  EXPECT_EQ(overlay.posted[0], R"({"error":"the host takes no messages","ok":false,"reply":1})");

  std::vector<PageMessage> seen;
  engine_->set_message_handler([&](const PageMessage& message) {
    seen.push_back(message);
    if (message.json.find("send_slide") != std::string::npos) return PageAnswer::error("unknown direction up");
    if (message.json.find("weird") != std::string::npos) return PageAnswer::value("not json");
    return PageAnswer::value("null");
  });
  overlay.posted.clear();
  overlay.page_posts(R"({"id":7,"kind":"invoke","command":"set_status","args":{"status":"waiting","multi":false}})", origin);
  overlay.page_posts(R"({"id":8,"kind":"invoke","command":"send_slide","args":{"dir":"up"}})", origin);
  overlay.page_posts(R"({"id":9,"kind":"invoke","command":"weird"})", origin);
  overlay.page_posts(R"({"kind":"emit","event":"zestrel://view","payload":{"status":"waiting"}})", origin);
  // A page of another origin (a navigation gone astray) reaches nothing and hears nothing.
  overlay.page_posts(R"({"id":10,"kind":"invoke","command":"send_slide","args":{"dir":"next"}})",
                     "https://attacker.example/");
  EXPECT_EQ(overlay.posted, (std::vector<std::string>{
                                R"({"ok":true,"reply":7,"value":null})",
                                R"({"error":"unknown direction up","ok":false,"reply":8})",
                                R"({"ok":true,"reply":9,"value":null})",
                            }));
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].label, "overlay");
  EXPECT_EQ(seen[3].json, R"({"kind":"emit","event":"zestrel://view","payload":{"status":"waiting"}})");
  EXPECT_TRUE(view("pairing").posted.empty());
}

TEST_F(WebView2EngineTest, EventsReachLoadedPagesOnly) {
  ASSERT_TRUE(engine_->create_page("overlay", kOverlayWindow, "overlay.html", {true, false}).ok());
  // Not loaded yet: dropped, as on WebKitGTK before the page's dispatch function exists.
  EXPECT_TRUE(engine_->post_event("overlay", "zestrel://slide-changed", "null").ok());
  EXPECT_EQ(engine_->post_event("nowhere", "zestrel://slide-changed", "null").error().kind, ErrorKind::NotFound);
  ASSERT_TRUE(engine_->create_page("pairing", kPairingWindow, "pairing.html", {false, true}).ok());
  world_.run_later();
  world_.run_later();
  EXPECT_TRUE(view("overlay").posted.empty());

  EXPECT_TRUE(engine_->post_event("overlay", "zestrel://disconnect-phone", "null").ok());
  EXPECT_TRUE(engine_->post_event("", "zestrel://view", R"({"status":"paired","code":"123456"})").ok());
  EXPECT_TRUE(engine_->post_event("", "zestrel://set-keep", "{broken").ok());
  EXPECT_EQ(view("overlay").posted, (std::vector<std::string>{
                                        R"({"event":"zestrel://disconnect-phone","payload":null})",
                                        R"({"event":"zestrel://view","payload":{"code":"123456","status":"paired"}})",
                                        R"({"event":"zestrel://set-keep","payload":null})",
                                    }));
  EXPECT_EQ(view("pairing").posted, (std::vector<std::string>{
                                        R"({"event":"zestrel://view","payload":{"code":"123456","status":"paired"}})",
                                        R"({"event":"zestrel://set-keep","payload":null})",
                                    }));
}

TEST_F(WebView2EngineTest, ClosingAPageTakesBackItsHandlersAndReferences) {
  make_both_pages();
  ComPtr<ICoreWebView2WebMessageReceivedEventHandler> handler = view("pairing").message_handlers.begin()->second;
  engine_->destroy("pairing");
  EXPECT_TRUE(world_.saw("pairing.remove_WebMessageReceived"));
  EXPECT_TRUE(world_.saw("pairing.remove_WebResourceRequested"));
  EXPECT_TRUE(controller("pairing").closed);
  EXPECT_TRUE(view("pairing").message_handlers.empty());
  // Only this test holds the handler now, and calling it after the page went does nothing.
  handler->AddRef();
  EXPECT_EQ(handler->Release(), 1u);
  auto args = adopt(new MessageArgs);
  args->source = "https://zestrel.invalid/pairing.html";
  args->json = R"({"id":1,"kind":"invoke","command":"set_status"})";
  handler->Invoke(&view("pairing"), args.Get());
  EXPECT_TRUE(view("pairing").posted.empty());

  // The overlay and its composition visual go when the engine goes.
  engine_.reset();
  EXPECT_TRUE(controller("overlay").closed);
  EXPECT_TRUE(world_.saw("overlay.remove_WebMessageReceived"));
  EXPECT_TRUE(world_.saw("composition.release"));
}

TEST_F(WebView2EngineTest, AControllerThatArrivesAfterItsPageWentIsClosed) {
  ASSERT_TRUE(engine_->create_page("pairing", kPairingWindow, "pairing.html", {false, true}).ok());
  ASSERT_TRUE(engine_->create_page("overlay", kOverlayWindow, "overlay.html", {true, false}).ok());
  world_.run_later();  // the environment; both controllers are on their way
  engine_->destroy("pairing");
  // A new page of the same label is not mistaken for the old one.
  ASSERT_TRUE(engine_->create_page("pairing", kPairingWindow, "pairing.html", {false, true}).ok());
  ComPtr<Controller> first = the_environment->made.at("pairing");
  engine_.reset();  // the engine goes too, before the overlay's controller arrives
  world_.run_later();
  EXPECT_TRUE(controller("overlay").closed);
  EXPECT_TRUE(first->closed);
  EXPECT_FALSE(world_.saw("overlay.Navigate https://zestrel.invalid/overlay.html"));
  EXPECT_FALSE(world_.saw("pairing.Navigate https://zestrel.invalid/pairing.html"));
}

TEST_F(WebView2EngineTest, FailuresAnsweredAtOnceOrLeaveThePageEmpty) {
  the_environment->fail_controllers = E_OUTOFMEMORY;
  ASSERT_TRUE(engine_->create_page("pairing", kPairingWindow, "pairing.html", {false, true}).ok());
  world_.run_later();  // the controller request fails after create_page answered: the program is told
  ASSERT_EQ(world_.failures.size(), 1u);
  EXPECT_NE(world_.failures[0].find("0x8007000e"), std::string::npos) << world_.failures[0];
  EXPECT_TRUE(engine_->post_event("pairing", "zestrel://view", "null").ok());
  // Once the environment is there, a refused controller fails the window's creation.
  const Status refused = engine_->create_page("other", reinterpret_cast<HWND>(0x300), "x.html", {false, true});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("0x8007000e"), std::string::npos) << refused.error().message;
  EXPECT_EQ(engine_->post_event("other", "zestrel://view", "null").error().kind, ErrorKind::NotFound);
  EXPECT_FALSE(engine_->create_page("pairing", kPairingWindow, "pairing.html", {false, true}).ok());
}

TEST_F(WebView2EngineTest, AnEnvironmentThatCannotBeMadeEndsTheProgram) {
  environment_answer = E_ACCESSDENIED;
  ASSERT_TRUE(engine_->create_page("overlay", kOverlayWindow, "overlay.html", {true, false}).ok());
  world_.run_later();
  ASSERT_EQ(world_.failures.size(), 1u);
  EXPECT_NE(world_.failures[0].find("0x80070005"), std::string::npos) << world_.failures[0];
  EXPECT_TRUE(world_.saw("log zestrel: a page cannot be shown: " + world_.failures[0]));
}

// The overlay is transparent from its controller's first frame: the background comes with the
// options it is created with, before it is ever shown; a runtime without those options gets it
// before the first put_IsVisible.
TEST_F(WebView2EngineTest, TheOverlayIsTransparentBeforeItIsShown) {
  for (const bool with_options : {true, false}) {
    SCOPED_TRACE(with_options ? "options" : "older runtime");
    the_environment->with_options = with_options;
    world_.log.clear();
    ASSERT_TRUE(engine_->create_page("overlay", kOverlayWindow, "overlay.html", {true, false}).ok());
    world_.run_later();
    world_.run_later();
    Controller& overlay = controller("overlay");
    if (with_options) {
      ASSERT_TRUE(overlay.created_background.has_value());
      EXPECT_EQ(overlay.created_background->A, 0);
    } else {
      EXPECT_TRUE(world_.saw("environment.CreateCoreWebView2CompositionController overlay"));
    }
    const auto at = [&](const std::string& call) { return std::find(world_.log.begin(), world_.log.end(), call) - world_.log.begin(); };
    ASSERT_TRUE(world_.saw("overlay.put_IsVisible true"));
    EXPECT_LT(at("overlay.put_DefaultBackgroundColor"), at("overlay.put_IsVisible true"));
    ASSERT_TRUE(overlay.background.has_value());
    EXPECT_EQ(overlay.background->A, 0);
    engine_->destroy("overlay");
  }
}

TEST_F(WebView2EngineTest, PagesStayOnTheirOrigin) {
  make_both_pages();
  for (const char* name : {"pairing", "overlay"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(view(name).page_navigates("https://zestrel.invalid/pairing.html"));
    EXPECT_FALSE(view(name).page_navigates("https://zestrel.invalid/overlay.html?x=1#y"));
    for (const char* foreign : {"https://attacker.example/", "file:///C:/Users/presenter/talk.pdf",
                                "http://zestrel.invalid/pairing.html", "https://zestrel.invalid.example/pairing.html",
                                "chrome-error://chromewebdata/"})
      EXPECT_TRUE(view(name).page_navigates(foreign)) << foreign;
    EXPECT_TRUE(view(name).page_opens_window("https://attacker.example/"));
    // A file dropped on the window is not taken.
    ASSERT_TRUE(controller(name).external_drop.has_value());
    EXPECT_FALSE(*controller(name).external_drop);
  }
}

// A lost renderer (or one that hangs) would leave an error page; a lost browser process closes every
// page. Either way the lost pages are hidden at once and built again, without a restart.
TEST_F(WebView2EngineTest, AProcessFailureRebuildsTheLostPages) {
  struct Case {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
    std::vector<std::string> rebuilt;  // the pages made again
  };
  const Case cases[] = {
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, {"overlay"}},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, {"overlay"}},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, {"pairing", "overlay"}},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED, {}},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.kind));
    make_both_pages();
    ComPtr<Controller> old_overlay = the_environment->made.at("overlay");
    ComPtr<Controller> old_pairing = the_environment->made.at("pairing");
    world_.log.clear();
    view("overlay").process_fails(c.kind);
    // The other page of the same browser process reports the same loss.
    if (c.kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED)
      view("pairing").process_fails(c.kind);
    const bool overlay_lost = !c.rebuilt.empty();
    // Hidden in the same turn, before any error page could be drawn.
    EXPECT_EQ(world_.saw("overlay.put_IsVisible false"), overlay_lost);
    EXPECT_FALSE(old_overlay->closed);
    for (int turn = 0; turn < 3; ++turn) world_.run_later();

    for (const char* name : {"pairing", "overlay"}) {
      SCOPED_TRACE(name);
      const bool lost = std::find(c.rebuilt.begin(), c.rebuilt.end(), name) != c.rebuilt.end();
      Controller& old = *(std::string(name) == "overlay" ? old_overlay : old_pairing).Get();
      EXPECT_EQ(old.closed, lost);
      EXPECT_EQ(the_environment->made.at(name).Get() != &old, lost);
      if (lost) {
        // The new page is on screen again with the built-in page, and hears the host.
        EXPECT_TRUE(world_.saw(std::string(name) + ".Navigate https://zestrel.invalid/" + name + ".html"));
        EXPECT_TRUE(world_.saw(std::string(name) + ".put_IsVisible true"));
        ASSERT_TRUE(engine_->post_event(name, "zestrel://view", "null").ok());
        EXPECT_EQ(view(name).posted.size(), 1u);
      }
    }
    const auto environments = std::count(world_.log.begin(), world_.log.end(), "CreateCoreWebView2EnvironmentWithOptions");
    EXPECT_EQ(environments, c.kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED ? 1 : 0);
    if (c.kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
      EXPECT_TRUE(world_.saw("log zestrel: the page overlay lost its renderer; it is built again"));
    }
    EXPECT_EQ(world_.failures, std::vector<std::string>{});
    engine_->destroy("pairing");
    engine_->destroy("overlay");
  }
}

TEST_F(WebView2EngineTest, TheOverlayDrawsAtTheScaleOfItsMonitor) {
  make_both_pages();
  engine_->scale_changed("overlay", 144);
  ASSERT_TRUE(controller("overlay").scale.has_value());
  EXPECT_DOUBLE_EQ(*controller("overlay").scale, 1.5);
  EXPECT_TRUE(world_.saw("overlay.put_ShouldDetectMonitorScaleChanges false"));
  // A rebuilt overlay keeps the scale it was told.
  view("overlay").process_fails(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  world_.run_later();
  world_.run_later();
  ASSERT_TRUE(controller("overlay").scale.has_value());
  EXPECT_DOUBLE_EQ(*controller("overlay").scale, 1.5);
}

TEST_F(WebView2EngineTest, CallsFromAnotherThreadAreRefusedBeforeReachingWebView2) {
  make_both_pages();
  world_.log.clear();
  Status from_worker;
  std::thread worker([&] {
    from_worker = engine_->post_event("overlay", "zestrel://slide-changed", "null");
    engine_->resize("overlay", RECT{0, 0, 10, 10});
    engine_->destroy("overlay");
  });
  worker.join();
  ASSERT_FALSE(from_worker.ok());
  EXPECT_NE(from_worker.error().message.find("off the UI thread"), std::string::npos);
  EXPECT_EQ(world_.log, std::vector<std::string>{});
  EXPECT_FALSE(controller("overlay").closed);
}

// The real WebView2Loader.dll of the pinned SDK, next to this test: Wine has no WebView2 runtime,
// so the loader must say so instead of handing out an environment.
TEST(WebView2Loader, ReportsAMissingRuntimeOrLoader) {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  ASSERT_GT(n, 0u);
  std::wstring folder(path, n);
  folder.resize(folder.find_last_of(L"\\/"));

  const auto without_runtime = load_webview2(folder);
  ASSERT_FALSE(without_runtime.ok());
  EXPECT_EQ(without_runtime.error().kind, ErrorKind::Unavailable);
  EXPECT_NE(without_runtime.error().message.find("no WebView2 runtime"), std::string::npos)
      << without_runtime.error().message;

  const auto without_loader = load_webview2(folder + L"\\no-such-folder");
  ASSERT_FALSE(without_loader.ok());
  EXPECT_EQ(without_loader.error().kind, ErrorKind::Unavailable);
  EXPECT_NE(without_loader.error().message.find("WebView2Loader.dll"), std::string::npos);
}

}  // namespace
}  // namespace zestrel::platform::win32
