// Private to the GTK backend: the state its concerns share. Everything here runs on the main
// thread unless a function says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <string>

#include "platform/gtk/gtk_platform.h"

namespace zestrel::platform::gtk {

struct GtkWindowEntry {
  WindowOptions options;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  bool minimised = false;  // from window-state-event
  bool ignore_cursor_events = false;
  bool focusable = true;          // what the host asked for
  bool focus_held_back = false;   // a restore is under way: the window refuses the focus for now
  guint focus_release_source = 0;
};

struct GtkBackend {
  GtkPlatformConfig config;
  AppIdentity identity;
  GtkApplication* app = nullptr;             // set while Shell::run runs
  WebKitWebContext* web_context = nullptr;   // created with the first webview
  WebKitUserContentManager* content_manager = nullptr;
  std::map<std::string, GtkWindowEntry> windows;
  Pages::MessageHandler message_handler;
  Windows::EventHandler window_event_handler;

  GtkWindowEntry* find(const std::string& label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : &it->second;
  }
};

// Runs work on the main thread; callable from any thread.
void run_on_main(std::function<void()> work);

// gtk_webview.cpp: the web context (custom scheme, data directories, bridge handler) and one
// webview for a window.
Result<WebKitWebView*> create_webview(GtkBackend& backend, const WindowOptions& options);

}  // namespace zestrel::platform::gtk
