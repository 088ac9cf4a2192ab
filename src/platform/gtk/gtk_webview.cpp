#include "platform/gtk/gtk_webview.h"

#include <memory>

namespace zestrel::platform::gtk {

namespace {

void serve_page_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* backend = static_cast<GtkBackend*>(data);
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::optional<Asset> asset;
  if (backend->config.pages) asset = backend->config.pages(path);
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page asset %.*s", static_cast<int>(path.size()),
                                path.data());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes live in the executable for the whole run: the stream needs no copy and no free.
  GInputStream* stream = g_memory_input_stream_new_from_data(asset->data, static_cast<gssize>(asset->size), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->size));
  const std::string content_type(asset->content_type);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

struct MessageSource {
  GtkBackend* backend;
  std::string label;
};

gboolean on_page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* source = static_cast<MessageSource*>(data);
  char* json = jsc_value_to_json(value, 0);
  const PageMessage message{source->label, json ? json : "null"};
  g_free(json);
  const PageAnswer answer = source->backend->message_handler ? source->backend->message_handler(message)
                                                             : PageAnswer::error("the host takes no messages");
  if (answer.ok) {
    JSCValue* result = jsc_value_new_from_json(jsc_value_get_context(value), answer.text.c_str());
    if (!result) result = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
  } else {
    webkit_script_message_reply_return_error_message(reply, answer.text.c_str());
  }
  return TRUE;
}

WebKitWebContext* web_context(GtkBackend& backend) {
  if (backend.web_context) return backend.web_context;
  // Local storage and caches persist per user under the application identifier.
  const std::string& id = backend.identity.id;
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  backend.web_context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_register_uri_scheme(backend.web_context, kPageScheme, serve_page_asset, &backend, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(backend.web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
  return backend.web_context;
}

}  // namespace

Result<WebKitWebView*> create_webview(GtkBackend& backend, const WindowOptions& options) {
  WebKitWebContext* context = web_context(backend);
  if (!context) return failed("cannot create the web context");
  // One content manager per page, so a message names its sender's window.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto* source = new MessageSource{&backend, options.label};
  g_signal_connect_data(content, "script-message-with-reply-received::zestrel", G_CALLBACK(on_page_message), source,
                        [](gpointer data, GClosure*) { delete static_cast<MessageSource*>(data); },
                        GConnectFlags(0));
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, "zestrel", nullptr)) {
    g_object_unref(content);
    return failed("cannot register the page message handler");
  }
  // All pages share one web process: a second one cost some 37 MiB (PSS, measured under Xvfb) for a
  // page that is idle nearly all the time.
  WebKitWebView* related = nullptr;
  for (auto& [label, entry] : backend.windows)
    if (entry.view) related = entry.view;
  // Settings of its own per view: each window's page may be drawn on another path.
  WebKitSettings* settings = webkit_settings_new();
  apply_rendering_path(settings, initial_rendering_path(backend.config.rendering));
  auto* view = WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                                      "related-view", related, "settings", settings, nullptr)
                                       : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                      "user-content-manager", content, "settings", settings,
                                                      nullptr));
  g_object_unref(content);  // the view holds it
  g_object_unref(settings);
  if (!view) return failed("cannot create a webview");
  if (options.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  if (!options.focusable || !options.focused_at_creation) gtk_widget_set_can_focus(GTK_WIDGET(view), options.focusable);
  const std::string uri = std::string(kPageOrigin) + "/" + options.page;
  webkit_web_view_load_uri(view, uri.c_str());
  return view;
}

void GtkPages::set_message_handler(MessageHandler handler) { backend_.message_handler = std::move(handler); }

namespace {

// Hands one event to a page: window.__zestrelDispatch(event, payload) when the page defines it.
void dispatch_to(WebKitWebView* view, const std::string& event, const std::string& payload_json) {
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "name", "s", event.c_str());
  g_variant_dict_insert(&args, "payload", "s", payload_json.c_str());
  webkit_web_view_call_async_javascript_function(
      view, "const d = window.__zestrelDispatch; if (typeof d === 'function') d(name, JSON.parse(payload));", -1,
      g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

Status GtkPages::emit_all(const std::string& event, const std::string& payload_json) {
  run_on_main([backend = &backend_, event, payload_json] {
    for (auto& [label, entry] : backend->windows)
      if (entry.view) dispatch_to(entry.view, event, payload_json);
  });
  return {};
}

Status GtkPages::emit_to(const std::string& label, const std::string& event, const std::string& payload_json) {
  run_on_main([backend = &backend_, label, event, payload_json] {
    if (auto* entry = backend->find(label); entry && entry->view) dispatch_to(entry->view, event, payload_json);
  });
  return {};
}

}  // namespace zestrel::platform::gtk
