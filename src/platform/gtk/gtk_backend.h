// Private to the GTK backend: the state its concerns share. Everything here runs on the main
// thread unless a function says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "platform/gtk/gtk_platform.h"
#include "platform/gtk/gtk_rendering.h"

namespace zestrel::platform::gtk {

struct GtkWindowEntry {
  WindowOptions options;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  bool minimised = false;  // from window-state-event
  bool ignore_cursor_events = false;
  bool focusable = true;          // what the host asked for
  // Not managed by the window manager (override-redirect): the X server alone stacks it, so our
  // own raise puts it above every managed window, a focused full-screen one included.
  bool unmanaged = false;
  bool focus_held_back = false;   // a restore is under way: the window refuses the focus for now
  guint focus_release_source = 0;
  // How WebKit draws the page (gtk_rendering.h). A transparent view on the host's choice starts
  // undecided and is decided by the self-check once its page has loaded and its window is on
  // screen (a window hidden at start, the overlay without a compositing manager, is checked when
  // it first appears).
  RenderingPath rendering = RenderingPath::Composited;
  bool rendering_decided = false;
  bool rendering_check_running = false;
  bool rendering_check_on_map = false;  // the page has loaded; the check waits for the window's map
  std::optional<RenderingCheck> rendering_check;
};

struct GtkBackend {
  GtkPlatformConfig config;
  // The thread of the main loop: the one that runs GtkShell::run (until then, the one that built the
  // backend).
  std::thread::id main_thread = std::this_thread::get_id();
  AppIdentity identity;
  GtkApplication* app = nullptr;             // set while Shell::run runs
  WebKitWebContext* web_context = nullptr;   // created with the first webview
  WebKitUserContentManager* content_manager = nullptr;
  std::map<std::string, GtkWindowEntry> windows;
  Pages::MessageHandler message_handler;
  Windows::EventHandler window_event_handler;
  // Runs on each new window just before it is realised (another backend built on this one styles
  // its windows there, for example as a layer-shell surface); optional.
  std::function<void(GtkWindowEntry&)> prepare_window;

  GtkWindowEntry* find(const std::string& label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : &it->second;
  }
};

// Stops the process with a message naming the call when it is made off the main thread.
void require_main_thread(const GtkBackend& backend, const char* call);

// Marks a call the platform interface allows only on the main thread: debug builds (and builds
// with ZESTREL_CHECK_THREADS, see src/platform/CMakeLists.txt) check it with require_main_thread;
// other builds do nothing.
void main_thread_only(const GtkBackend& backend, const char* call);

// Runs work on the main thread; callable from any thread.
void run_on_main(std::function<void()> work);

// gtk_webview.cpp: the web context (custom scheme, data directories, bridge handler) and one
// webview for a window.
Result<WebKitWebView*> create_webview(GtkBackend& backend, const WindowOptions& options);

}  // namespace zestrel::platform::gtk
