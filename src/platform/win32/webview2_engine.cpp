#include "platform/win32/webview2_engine.h"

#include <dcomp.h>
#include <shlwapi.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "com_handler.h"
#include "platform/win32/win32_util.h"

namespace zestrel::platform::win32 {

using Microsoft::WRL::ComPtr;
using webview2::make_handler;

const wchar_t* const kMissingRuntimeText =
    L"Zestrel sa nemôže spustiť: na tomto počítači chýba Microsoft Edge WebView2 Runtime, v ktorom Zestrel "
    L"zobrazuje svoje okná.\n\n"
    L"Nainštalujte ho zo stránky Microsoftu https://developer.microsoft.com/microsoft-edge/webview2/ "
    L"(„Evergreen Bootstrapper“) a potom spustite Zestrel znova.";

void show_missing_runtime_message() {
  note_user_told_of_stop();
  MessageBoxW(nullptr, kMissingRuntimeText, L"Zestrel", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

namespace {

// Takes a string WebView2 allocated with CoTaskMemAlloc.
std::string take_string(LPWSTR text) {
  std::string out = text ? narrow(text) : std::string();
  CoTaskMemFree(text);
  return out;
}

std::string hresult_text(HRESULT hr) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08lx", static_cast<unsigned long>(hr));
  return buffer;
}

Error webview2_error(const std::string& what, HRESULT hr) { return failed(what + " failed (" + hresult_text(hr) + ")"); }

// Valid JSON text stays as it is; anything else becomes null.
nlohmann::json json_or_null(const std::string& text) {
  auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  return parsed.is_discarded() ? nlohmann::json(nullptr) : parsed;
}

std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string page_url(const std::string& page) { return std::string(kPageOrigin) + "/" + page; }

std::optional<std::string> asset_path_of(const std::string& url) {
  const std::string prefix = std::string(kPageOrigin) + "/";
  if (url.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::string path = url.substr(prefix.size());
  const auto end = path.find_first_of("?#");
  if (end != std::string::npos) path.resize(end);
  return path;
}

std::string reply_json(std::int64_t id, const PageAnswer& answer) {
  nlohmann::json reply{{"reply", id}, {"ok", answer.ok}};
  if (answer.ok)
    reply["value"] = json_or_null(answer.text);
  else
    reply["error"] = answer.text;
  return dump(reply);
}

std::string event_json(const std::string& event, const std::string& payload_json) {
  return dump(nlohmann::json{{"event", event}, {"payload", json_or_null(payload_json)}});
}

Result<WebView2Loader> load_webview2(const std::wstring& program_folder) {
  const std::wstring path = program_folder + L"\\WebView2Loader.dll";
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) return unavailable("WebView2Loader.dll is missing next to the program");
  WebView2Loader loader;
  loader.create_environment = reinterpret_cast<WebView2Loader::CreateEnvironment>(
      reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
  loader.available_version = reinterpret_cast<WebView2Loader::AvailableVersion>(
      reinterpret_cast<void*>(GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
  if (!loader.create_environment || !loader.available_version)
    return unavailable("WebView2Loader.dll lacks its entry points");
  LPWSTR version = nullptr;
  const HRESULT hr = loader.available_version(nullptr, &version);
  const std::string found = take_string(version);
  if (FAILED(hr) || found.empty())
    return unavailable("no WebView2 runtime is installed (" + hresult_text(hr) + ")");
  return loader;
}

// ---------------------------------------------------------------------------------------------
// DirectComposition

namespace {

class DirectComposition final : public CompositionHost {
 public:
  Result<ComPtr<IUnknown>> root_visual(HWND window) override {
    if (!device_) {
      using Create = HRESULT(WINAPI*)(IUnknown*, REFIID, void**);
      HMODULE dcomp = LoadLibraryExW(L"dcomp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
      auto create = dcomp ? reinterpret_cast<Create>(reinterpret_cast<void*>(GetProcAddress(dcomp, "DCompositionCreateDevice2")))
                          : nullptr;
      if (!create) return unavailable("DirectComposition is not available");
      const HRESULT hr = create(nullptr, __uuidof(IDCompositionDevice), reinterpret_cast<void**>(device_.GetAddressOf()));
      if (FAILED(hr)) return webview2_error("DCompositionCreateDevice2", hr);
    }
    Window entry;
    HRESULT hr = device_->CreateTargetForHwnd(window, TRUE, &entry.target);
    if (FAILED(hr)) return webview2_error("IDCompositionDevice::CreateTargetForHwnd", hr);
    hr = device_->CreateVisual(&entry.visual);
    if (FAILED(hr)) return webview2_error("IDCompositionDevice::CreateVisual", hr);
    hr = entry.target->SetRoot(entry.visual.Get());
    if (FAILED(hr)) return webview2_error("IDCompositionTarget::SetRoot", hr);
    ComPtr<IUnknown> visual = entry.visual;
    windows_[window] = std::move(entry);
    return visual;
  }
  void commit() override {
    if (device_) device_->Commit();
  }
  void release(HWND window) override {
    windows_.erase(window);
    commit();
  }

 private:
  struct Window {
    ComPtr<IDCompositionTarget> target;
    ComPtr<IDCompositionVisual> visual;
  };
  ComPtr<IDCompositionDevice> device_;
  std::map<HWND, Window> windows_;
};

}  // namespace

std::unique_ptr<CompositionHost> make_direct_composition() { return std::make_unique<DirectComposition>(); }

// ---------------------------------------------------------------------------------------------
// The engine

struct WebView2Engine::Page {
  std::uint64_t serial = 0;  // tells a page from a later one of the same label
  std::string label;
  HWND window = nullptr;
  std::string path;
  bool transparent = false;
  bool focusable = true;
  std::optional<RECT> bounds;  // the last size asked for; the client area until then
  bool visible = true;
  bool building = false;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2CompositionController> composition;
  ComPtr<ICoreWebView2> view;
  std::optional<EventRegistrationToken> message_token;
  std::optional<EventRegistrationToken> resource_token;
  std::optional<EventRegistrationToken> navigation_token;
  std::optional<EventRegistrationToken> new_window_token;
  std::optional<EventRegistrationToken> process_token;
  UINT dpi = 0;  // the host window's scale when told (scale_changed); 0: as the window has it now
};

struct WebView2Engine::State : std::enable_shared_from_this<WebView2Engine::State> {
  Options options;
  bool com_initialised = false;
  bool environment_pending = false;
  ComPtr<ICoreWebView2Environment> environment;
  std::uint64_t environment_serial = 0;  // tells the current browser process from a lost one
  std::map<std::string, std::unique_ptr<Page>> pages;
  std::uint64_t next_serial = 1;
  PageEngine::MessageHandler message_handler;

  Page* find(const std::string& label, std::uint64_t serial) {
    auto it = pages.find(label);
    return it != pages.end() && it->second->serial == serial ? it->second.get() : nullptr;
  }

  Status start_environment() {
    if (environment || environment_pending) return {};
    if (!options.loader.create_environment) return unavailable("WebView2Loader.dll is not loaded");
    // WebView2 needs a single-threaded apartment on the UI thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (com == RPC_E_CHANGED_MODE) return failed("the UI thread is not a single-threaded COM apartment");
    com_initialised = SUCCEEDED(com);
    std::weak_ptr<State> weak = weak_from_this();
    environment_pending = true;
    const HRESULT hr = options.loader.create_environment(
        nullptr, widen(options.user_data_folder).c_str(), nullptr,
        make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            [weak](HRESULT result, ICoreWebView2Environment* made) {
              if (auto state = weak.lock()) state->environment_ready(result, made);
              return S_OK;
            })
            .Get());
    if (FAILED(hr)) {
      environment_pending = false;
      if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return unavailable("no WebView2 runtime is installed");
      return webview2_error("CreateCoreWebView2EnvironmentWithOptions", hr);
    }
    return {};
  }

  void environment_ready(HRESULT result, ICoreWebView2Environment* made) {
    environment_pending = false;
    // Without an environment no page can be shown: the program cannot go on.
    if (FAILED(result) || !made) return lost(webview2_error("CreateCoreWebView2Environment", FAILED(result) ? result : E_POINTER));
    environment = made;
    ++environment_serial;
    for (auto& [label, page] : pages)
      if (auto status = build(*page); !status) return lost(status.error());
  }

  // A page can no longer be shown.
  void lost(Error error) {
    note("a page cannot be shown: " + error.message);
    if (options.fail) options.fail(std::move(error));
  }
  void note(const std::string& line) {
    if (options.log) options.log("zestrel: " + line);
  }
  void later(std::function<void()> work) {
    if (options.post) options.post(std::move(work));
    else work();
  }

  // A WebView2 process of a page ended. The browser process takes every page with it: all are
  // closed and built again in a new environment. A lost or hung renderer would leave an error page
  // (over the whole slideshow, for the overlay, and click-through, so it could not be dismissed): the
  // page is hidden at once and built again. Other processes come back by themselves.
  void process_failed(const std::string& label, std::uint64_t serial, std::uint64_t environment_at,
                      COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    Page* page = find(label, serial);
    if (!page) return;
    std::weak_ptr<State> weak = weak_from_this();
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
      if (environment_at != environment_serial || !environment) return;  // told already by another page
      ++environment_serial;
      note("the WebView2 browser process ended; the pages are built again");
      for (auto& [name, each] : pages)
        if (each->controller) each->controller->put_IsVisible(FALSE);
      // Closed outside WebView2's own callback; a new environment then builds every page again.
      later([weak] {
        auto state = weak.lock();
        if (!state) return;
        for (auto& [name, each] : state->pages) state->close(*each);
        state->environment.Reset();
        if (auto status = state->start_environment(); !status) state->lost(status.error());
      });
      return;
    }
    if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED &&
        kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE)
      return;
    note("the page " + label + (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ? " lost its renderer" : " stopped answering") +
         "; it is built again");
    if (page->controller) page->controller->put_IsVisible(FALSE);
    // Closed outside WebView2's own callback, then made anew on the same window.
    later([weak, label, serial] {
      auto state = weak.lock();
      Page* again = state ? state->find(label, serial) : nullptr;
      if (!again) return;
      state->close(*again);
      if (auto status = state->build(*again); !status) state->lost(status.error());
    });
  }

  // Asks WebView2 for the page's controller once the environment is there.
  Status build(Page& page) {
    if (!environment || page.building || page.controller) return {};
    page.building = true;
    std::weak_ptr<State> weak = weak_from_this();
    const std::string label = page.label;
    const std::uint64_t serial = page.serial;
    HRESULT hr;
    if (page.transparent) {
      auto done = make_handler<ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler>(
          [weak, label, serial](HRESULT result, ICoreWebView2CompositionController* made) {
            ComPtr<ICoreWebView2Controller> controller;
            if (made) made->QueryInterface(__uuidof(ICoreWebView2Controller), reinterpret_cast<void**>(controller.GetAddressOf()));
            controller_ready(weak, label, serial, result, controller.Get(), made);
            return S_OK;
          });
      // Made transparent from its first frame on: set afterwards, the default white could flash over
      // the whole monitor. Older runtimes without these options get the background in attach().
      ComPtr<ICoreWebView2Environment10> environment10;
      ComPtr<ICoreWebView2ControllerOptions> controller_options;
      ComPtr<ICoreWebView2ControllerOptions3> controller_options3;
      if (SUCCEEDED(environment.As(&environment10)) &&
          SUCCEEDED(environment10->CreateCoreWebView2ControllerOptions(&controller_options)) && controller_options &&
          SUCCEEDED(controller_options.As(&controller_options3)) &&
          SUCCEEDED(controller_options3->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0}))) {
        hr = environment10->CreateCoreWebView2CompositionControllerWithOptions(page.window, controller_options.Get(), done.Get());
      } else {
        ComPtr<ICoreWebView2Environment3> environment3;
        hr = environment.As(&environment3);
        if (SUCCEEDED(hr)) hr = environment3->CreateCoreWebView2CompositionController(page.window, done.Get());
      }
    } else {
      hr = environment->CreateCoreWebView2Controller(
          page.window, make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                           [weak, label, serial](HRESULT result, ICoreWebView2Controller* made) {
                             controller_ready(weak, label, serial, result, made, nullptr);
                             return S_OK;
                           })
                           .Get());
    }
    if (FAILED(hr)) {
      page.building = false;
      return webview2_error(page.transparent ? "CreateCoreWebView2CompositionController" : "CreateCoreWebView2Controller", hr);
    }
    return {};
  }

  // WebView2 hands over a page's controller. The page, or the whole engine, may be gone by now:
  // then the controller is closed at once, so no browser process stays behind for it.
  static void controller_ready(const std::weak_ptr<State>& weak, const std::string& label, std::uint64_t serial,
                               HRESULT result, ICoreWebView2Controller* controller,
                               ICoreWebView2CompositionController* composition) {
    auto state = weak.lock();
    Page* page = state ? state->find(label, serial) : nullptr;
    if (!page) {
      if (controller) controller->Close();
      return;
    }
    page->building = false;
    if (FAILED(result) || !controller) {
      if (controller) controller->Close();
      return state->lost(webview2_error("the controller of " + label, FAILED(result) ? result : E_POINTER));
    }
    if (auto status = state->attach(*page, controller, composition); !status) {
      controller->Close();
      state->detach(*page);
      state->lost(status.error());
    }
  }

  Status attach(Page& page, ICoreWebView2Controller* controller, ICoreWebView2CompositionController* composition) {
    page.controller = controller;
    page.composition = composition;
    HRESULT hr;
    if (composition) {
      if (!options.composition) return unavailable("no composition host for a transparent page");
      auto visual = options.composition->root_visual(page.window);
      if (!visual) return visual.error();
      hr = composition->put_RootVisualTarget(visual->Get());
      if (FAILED(hr)) return webview2_error("ICoreWebView2CompositionController::put_RootVisualTarget", hr);
    }
    if (page.transparent) {
      // Alpha 0 is the only transparent value WebView2 takes: the page's own drawing is all that shows.
      ComPtr<ICoreWebView2Controller2> controller2;
      if (SUCCEEDED(page.controller.As(&controller2))) controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0});
    }
    // A file dropped on a window would navigate its page away.
    ComPtr<ICoreWebView2Controller4> controller4;
    if (SUCCEEDED(page.controller.As(&controller4))) controller4->put_AllowExternalDrop(FALSE);
    if (composition) apply_scale(page);
    hr = controller->get_CoreWebView2(&page.view);
    if (FAILED(hr) || !page.view) return webview2_error("ICoreWebView2Controller::get_CoreWebView2", FAILED(hr) ? hr : E_POINTER);
    apply_settings(*page.view.Get());

    std::weak_ptr<State> weak = weak_from_this();
    const std::string label = page.label;
    const std::uint64_t serial = page.serial;
    const std::wstring filter = widen(std::string(kPageOrigin) + "/*");
    hr = page.view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    if (FAILED(hr)) return webview2_error("ICoreWebView2::AddWebResourceRequestedFilter", hr);
    EventRegistrationToken token{};
    hr = page.view->add_WebResourceRequested(
        make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
            [weak, label, serial](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
              if (auto state = weak.lock(); state && state->find(label, serial)) state->serve(args);
              return S_OK;
            })
            .Get(),
        &token);
    if (FAILED(hr)) return webview2_error("ICoreWebView2::add_WebResourceRequested", hr);
    page.resource_token = token;
    hr = page.view->add_WebMessageReceived(
        make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
            [weak, label, serial](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
              // A message still on its way when the page closed goes nowhere.
              if (auto state = weak.lock(); state && state->find(label, serial)) state->receive(label, sender, args);
              return S_OK;
            })
            .Get(),
        &token);
    if (FAILED(hr)) return webview2_error("ICoreWebView2::add_WebMessageReceived", hr);
    page.message_token = token;
    // The pages stay on their origin: any other navigation, and every new window, is refused.
    hr = page.view->add_NavigationStarting(
        make_handler<ICoreWebView2NavigationStartingEventHandler>(
            [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
              LPWSTR uri = nullptr;
              if (!args) return S_OK;
              const bool ours = SUCCEEDED(args->get_Uri(&uri)) && asset_path_of(take_string(uri));
              if (!ours) args->put_Cancel(TRUE);
              return S_OK;
            })
            .Get(),
        &token);
    if (FAILED(hr)) return webview2_error("ICoreWebView2::add_NavigationStarting", hr);
    page.navigation_token = token;
    hr = page.view->add_NewWindowRequested(
        make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
            [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
              if (args) args->put_Handled(TRUE);  // handled without a window: none opens
              return S_OK;
            })
            .Get(),
        &token);
    if (FAILED(hr)) return webview2_error("ICoreWebView2::add_NewWindowRequested", hr);
    page.new_window_token = token;
    const std::uint64_t environment_at = environment_serial;
    hr = page.view->add_ProcessFailed(
        make_handler<ICoreWebView2ProcessFailedEventHandler>(
            [weak, label, serial, environment_at](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
              COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
              if (!args || FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
              if (auto state = weak.lock()) state->process_failed(label, serial, environment_at, kind);
              return S_OK;
            })
            .Get(),
        &token);
    if (FAILED(hr)) return webview2_error("ICoreWebView2::add_ProcessFailed", hr);
    page.process_token = token;

    apply_bounds(page);
    if (composition && options.composition) options.composition->commit();
    page.controller->put_IsVisible(page.visible ? TRUE : FALSE);
    hr = page.view->Navigate(widen(page_url(page.path)).c_str());
    if (FAILED(hr)) return webview2_error("ICoreWebView2::Navigate", hr);
    return {};
  }

  void apply_settings(ICoreWebView2& view) {
    ComPtr<ICoreWebView2Settings> settings;
    if (FAILED(view.get_Settings(&settings)) || !settings) return;
    const BOOL dev = options.dev_tools ? TRUE : FALSE;
    settings->put_AreDefaultContextMenusEnabled(dev);
    settings->put_AreDevToolsEnabled(dev);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    // Newer settings are there on newer runtimes only; an older one keeps its default.
    ComPtr<ICoreWebView2Settings3> settings3;
    if (SUCCEEDED(settings.As(&settings3))) settings3->put_AreBrowserAcceleratorKeysEnabled(dev);
    ComPtr<ICoreWebView2Settings5> settings5;
    if (SUCCEEDED(settings.As(&settings5))) settings5->put_IsPinchZoomEnabled(FALSE);
    ComPtr<ICoreWebView2Settings6> settings6;
    if (SUCCEEDED(settings.As(&settings6))) settings6->put_IsSwipeNavigationEnabled(FALSE);
  }

  void apply_bounds(Page& page) {
    if (!page.controller) return;
    RECT bounds{};
    if (page.bounds)
      bounds = *page.bounds;
    else if (!GetClientRect(page.window, &bounds))
      return;
    page.controller->put_Bounds(bounds);
  }

  // A page in composition mode draws at the scale the engine gives it (page_engine.h).
  void apply_scale(Page& page) {
    ComPtr<ICoreWebView2Controller3> controller3;
    if (!page.controller || FAILED(page.controller.As(&controller3))) return;
    using DpiForWindow = UINT(WINAPI*)(HWND);
    static const auto dpi_for_window = system_function<DpiForWindow>(L"user32.dll", "GetDpiForWindow");
    const UINT dpi = page.dpi ? page.dpi : dpi_for_window ? dpi_for_window(page.window) : 0;
    if (!dpi) return;
    controller3->put_ShouldDetectMonitorScaleChanges(FALSE);
    controller3->put_RasterizationScale(dpi / 96.0);
  }

  // A request on the page origin: the built-in asset, or 404.
  void serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
    if (!environment || !args) return;
    ComPtr<ICoreWebView2WebResourceRequest> request;
    LPWSTR uri = nullptr;
    if (FAILED(args->get_Request(&request)) || !request || FAILED(request->get_Uri(&uri))) return;
    const auto path = asset_path_of(take_string(uri));
    if (!path) return;  // not ours: WebView2 goes on as usual
    std::optional<Asset> asset;
    if (options.pages) asset = options.pages(*path);
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (asset) {
      IStream* made = SHCreateMemStream(asset->data, static_cast<UINT>(asset->size));
      if (!made) return;
      ComPtr<IStream> stream = webview2::adopt(made);
      const std::wstring headers =
          L"Content-Type: " + widen(std::string(asset->content_type)) + L"\r\nCache-Control: no-store";
      environment->CreateWebResourceResponse(stream.Get(), 200, L"OK", headers.c_str(), &response);
    } else {
      environment->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"Content-Type: text/plain", &response);
    }
    if (response) args->put_Response(response.Get());
  }

  // A message from a page. Only pages of our origin reach the host; a call with an id gets exactly
  // one reply, whatever the host answers.
  void receive(const std::string& label, ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
    if (!sender || !args) return;
    LPWSTR source = nullptr;
    if (FAILED(args->get_Source(&source))) return;
    if (!asset_path_of(take_string(source))) return;
    LPWSTR text = nullptr;
    if (FAILED(args->get_WebMessageAsJson(&text))) return;
    const std::string json = take_string(text);
    const auto parsed = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    std::optional<std::int64_t> id;
    if (parsed.is_object()) {
      const auto it = parsed.find("id");
      if (it != parsed.end() && it->is_number_integer()) id = it->get<std::int64_t>();
    }
    // Copy the handler: it may replace itself while it runs.
    const auto handler = message_handler;
    const PageAnswer answer = handler ? handler(PageMessage{label, json}) : PageAnswer::error("the host takes no messages");
    if (id) sender->PostWebMessageAsJson(widen(reply_json(*id, answer)).c_str());
  }

  void deliver(const std::string& label, const std::string& message_json) {
    const std::wstring text = widen(message_json);
    for (auto& [name, page] : pages)
      if ((label.empty() || name == label) && page->view) page->view->PostWebMessageAsJson(text.c_str());
  }

  // Takes a page's handlers off its webview and lets go of it.
  void detach(Page& page) {
    if (page.view) {
      if (page.message_token) page.view->remove_WebMessageReceived(*page.message_token);
      if (page.resource_token) page.view->remove_WebResourceRequested(*page.resource_token);
      if (page.navigation_token) page.view->remove_NavigationStarting(*page.navigation_token);
      if (page.new_window_token) page.view->remove_NewWindowRequested(*page.new_window_token);
      if (page.process_token) page.view->remove_ProcessFailed(*page.process_token);
    }
    page.message_token.reset();
    page.resource_token.reset();
    page.navigation_token.reset();
    page.new_window_token.reset();
    page.process_token.reset();
    if (page.composition && options.composition) options.composition->release(page.window);
    page.view.Reset();
    page.composition.Reset();
    page.controller.Reset();
  }

  void close(Page& page) {
    ComPtr<ICoreWebView2Controller> controller = page.controller;
    detach(page);
    if (controller) controller->Close();
  }
};

WebView2Engine::WebView2Engine(Options options) : ui_thread_(GetCurrentThreadId()), state_(std::make_shared<State>()) {
  state_->options = std::move(options);
}

WebView2Engine::~WebView2Engine() {
  for (auto& [label, page] : state_->pages) state_->close(*page);
  state_->pages.clear();
  state_->environment.Reset();
  if (state_->com_initialised) CoUninitialize();
}

// WebView2's objects answer only on the thread that made them; a call from elsewhere is a fault of
// the caller, refused here before it can reach them.
Status WebView2Engine::on_ui_thread(const char* call) const {
  if (GetCurrentThreadId() == ui_thread_) return {};
  return failed(std::string("PageEngine::") + call + " called off the UI thread");
}

Status WebView2Engine::create_page(const std::string& label, HWND host, const std::string& page_path,
                                   const PageOptions& options) {
  if (auto status = on_ui_thread("create_page"); !status) return status;
  State& state = *state_;
  if (state.pages.count(label)) return failed("a page for " + label + " exists already");
  if (auto status = state.start_environment(); !status) return status;
  auto entry = std::make_unique<Page>();
  entry->serial = state.next_serial++;
  entry->label = label;
  entry->window = host;
  entry->path = page_path;
  entry->transparent = options.transparent;
  entry->focusable = options.focusable && !options.transparent;
  Page& made = *entry;
  state.pages.emplace(label, std::move(entry));
  if (auto status = state.build(made); !status) {
    state.pages.erase(label);
    return status;
  }
  return {};
}

void WebView2Engine::resize(const std::string& label, RECT client) {
  if (!on_ui_thread("resize")) return;
  auto it = state_->pages.find(label);
  if (it == state_->pages.end()) return;
  it->second->bounds = client;
  state_->apply_bounds(*it->second);
}

void WebView2Engine::set_visible(const std::string& label, bool visible) {
  if (!on_ui_thread("set_visible")) return;
  auto it = state_->pages.find(label);
  if (it == state_->pages.end()) return;
  it->second->visible = visible;
  if (it->second->controller) it->second->controller->put_IsVisible(visible ? TRUE : FALSE);
}

void WebView2Engine::moved(const std::string& label) {
  if (!on_ui_thread("moved")) return;
  auto it = state_->pages.find(label);
  if (it != state_->pages.end() && it->second->controller) it->second->controller->NotifyParentWindowPositionChanged();
}

void WebView2Engine::focus(const std::string& label) {
  if (!on_ui_thread("focus")) return;
  auto it = state_->pages.find(label);
  if (it == state_->pages.end() || !it->second->focusable || !it->second->controller) return;
  it->second->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WebView2Engine::scale_changed(const std::string& label, UINT dpi) {
  if (!on_ui_thread("scale_changed")) return;
  auto it = state_->pages.find(label);
  if (it == state_->pages.end()) return;
  it->second->dpi = dpi;
  if (it->second->composition) state_->apply_scale(*it->second);
}

Status WebView2Engine::post_event(const std::string& label, const std::string& event, const std::string& payload_json) {
  if (auto status = on_ui_thread("post_event"); !status) return status;
  if (!label.empty() && !state_->pages.count(label)) return not_found("no page " + label);
  state_->deliver(label, event_json(event, payload_json));
  return {};
}

void WebView2Engine::set_message_handler(MessageHandler handler) {
  if (!on_ui_thread("set_message_handler")) return;
  state_->message_handler = std::move(handler);
}

void WebView2Engine::destroy(const std::string& label) {
  if (!on_ui_thread("destroy")) return;
  auto it = state_->pages.find(label);
  if (it == state_->pages.end()) return;
  state_->close(*it->second);
  state_->pages.erase(it);
}

}  // namespace zestrel::platform::win32
