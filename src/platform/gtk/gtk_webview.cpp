#include "platform/gtk/gtk_webview.h"

namespace zestrel::platform::gtk {

Result<WebKitWebView*> create_webview(GtkBackend&, const WindowOptions&) { return not_implemented("webviews"); }

void GtkPages::set_message_handler(MessageHandler handler) { backend_.message_handler = std::move(handler); }
Status GtkPages::emit_all(const std::string&, const std::string&) { return not_implemented("events"); }
Status GtkPages::emit_to(const std::string&, const std::string&, const std::string&) { return not_implemented("events"); }

}  // namespace zestrel::platform::gtk
