// The seam between the Win32 backend's windows and the engine that shows a page inside them.
// Private to the Win32 backend: host logic never sees it. Only <windows.h> types appear here.
//
// Who calls what
//   The Win32 windows concern (win32_window.cpp) creates every top-level window itself and then asks
//   the engine to host that window's page in its whole client area. The Win32 pages concern
//   (win32_pages.cpp) turns platform::Pages calls into post_event calls on the main thread and hands
//   the host's message handler to set_message_handler.
//
// Threading
//   Every call below is made on the main thread (the thread that runs the message loop and owns the
//   windows), and the engine calls the message handler only on that thread. An engine may complete
//   work asynchronously (WebView2 creates its controller through callbacks on the main thread); what
//   it cannot do yet it drops, as documented per call (an event posted before a page has loaded may
//   be lost, as on every backend). Failures are reported as Status values, never as
//   exceptions, and never end the program after start-up.
//
// The page contract (see ui/src/messages/bridge.ts, which speaks both transports)
//   - A page's messages reach the message handler as PageMessage{label, JSON text}: on WebKitGTK
//     {kind:"invoke", command, args} and {kind:"emit", event, payload} through
//     window.webkit.messageHandlers.zestrel.postMessage, whose promise the answer settles; on WebView2
//     the same objects through window.chrome.webview.postMessage, an invoke with an "id" that the
//     engine answers with exactly one {reply: id, ok, value | error} message (PageAnswer::ok and
//     the parsed JSON text, or PageAnswer::text as the error).
//   - An event reaches a page as window.__zestrelDispatch(event, payload) (WebKitGTK) or as an
//     {event, payload} message (WebView2), with the payload parsed from its JSON text.
//   - Pages are the files built into the executable (PageEngineConfig::pages), served from one
//     origin of the application's own; nothing is read from disk or the network.
//
// Transparent pages (the overlay)
//   The host window of a transparent page is created with WS_EX_NOREDIRECTIONBITMAP | WS_EX_LAYERED
//   | WS_EX_TRANSPARENT | WS_EX_TOPMOST (WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE are added right after)
//   and SetLayeredWindowAttributes(host, 0, 255, LWA_ALPHA). Having no redirection bitmap, the
//   window shows only what is composed onto it with DirectComposition; the layered and transparent
//   styles make it transparent to hit-testing, and the window answers WM_NCHITTEST with
//   HTTRANSPARENT and WM_MOUSEACTIVATE with MA_NOACTIVATE. The engine hosts such a page in visual
//   (composition) mode on a DirectComposition target of `host` (no child window that could take
//   clicks), with a fully transparent default background (alpha 0; alpha between 1 and 254 is not
//   accepted by WebView2), and never forwards mouse input to it.
//   A page that is not transparent (the pairing window) may be hosted in windowed mode.
//
// Focus
//   focusable == false: the engine never moves the keyboard focus into the page and must not
//   activate `host` (no SetFocus, no MoveFocus, no SetForegroundWindow), also not on the first
//   navigation or on a visibility change.
#pragma once

#include <windows.h>  // built with WIN32_LEAN_AND_MEAN and NOMINMAX (src/platform/win32/CMakeLists.txt)

#include <functional>
#include <memory>
#include <string>

#include "platform/assets.h"
#include "platform/pages.h"
#include "platform/result.h"

namespace zestrel::platform::win32 {

struct PageOptions {
  bool transparent = false;  // window and page background transparent, composition hosting
  bool focusable = true;     // false: the page never takes the keyboard focus
};

class PageEngine {
 public:
  virtual ~PageEngine() = default;

  // Hosts the page `page_path` (a path of PageEngineConfig::pages, e.g. "overlay.html") in the whole
  // client area of the top-level window `host`, under `label`. Called once per window, right after
  // the window has been created and before it is first shown. The page may finish loading later;
  // an error that shows only later is dropped (the window then stays empty). An error returned here
  // fails the window's creation.
  virtual Status create_page(const std::string& label, HWND host, const std::string& page_path,
                             const PageOptions& options) = 0;

  // The host window's client area changed (WM_SIZE, a DPI change): the page follows it. `client`
  // is the new client rectangle in physical pixels (left and top are 0).
  virtual void resize(const std::string& label, RECT client) = 0;

  // The host window was shown or hidden, minimised or restored. The page should be told (a hidden
  // page may throttle its timers) without any activation. Optional.
  virtual void set_visible(const std::string& /*label*/, bool /*visible*/) {}

  // The host window moved on the screen (WM_MOVE), for engines that place pop-ups or an IME window
  // relative to it. Optional.
  virtual void moved(const std::string& /*label*/) {}

  // The host window took the keyboard focus (it was activated, or the host focused it): a focusable
  // page takes it over, so that its controls answer the keyboard. Optional.
  virtual void focus(const std::string& /*label*/) {}

  // The host window's monitor scale changed (WM_DPICHANGED; 96 = 100 %): the page draws at the new
  // scale. Optional.
  virtual void scale_changed(const std::string& /*label*/, UINT /*dpi*/) {}

  // Delivers an event to the page of `label`, or to every page when `label` is empty. An event for
  // a page that has not loaded yet may be dropped, as one sent before a page listens is lost on
  // every backend (a page asks for the current state instead). Unknown label: NotFound.
  virtual Status post_event(const std::string& label, const std::string& event,
                            const std::string& payload_json) = 0;

  // The handler for every message a page posts; its answer settles that page's promise. Set once,
  // before or after pages exist; messages that arrive while no handler is set are refused with an
  // error answer.
  using MessageHandler = std::function<PageAnswer(const PageMessage&)>;
  virtual void set_message_handler(MessageHandler handler) = 0;

  // The page of `label` goes away (its window is being destroyed). Unknown labels are ignored.
  virtual void destroy(const std::string& label) = 0;
};

struct PageEngineConfig {
  AssetLookup pages;          // the files built into the executable
  std::string user_data_dir;  // UTF-8; per-user folder for the engine's profile (local storage)
  // Main thread. A line for the program's log (what the engine recovered from, and how).
  std::function<void(const std::string&)> log;
  // Main thread. A page can no longer be shown and will not come back (its engine failed after
  // create_page answered): the program cannot go on.
  std::function<void(Error)> fail;
  // Any thread. Runs work later on the main thread, outside the engine's current callback.
  std::function<void(std::function<void()>)> post;
};

// The engine a program links with. Exactly one object file linked into an executable defines it:
// zestrel.exe links the WebView2 engine (the OBJECT library zestrel_page_engine_webview2; an OBJECT
// library so that its objects are linked whatever the order of the static libraries), the test twin a
// stand-in that keeps page messages and events in memory. Never returns null; an engine that cannot
// start answers create_page with the reason.
std::unique_ptr<PageEngine> make_page_engine(const PageEngineConfig& config);

}  // namespace zestrel::platform::win32
