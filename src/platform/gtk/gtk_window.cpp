#include "platform/gtk/gtk_window.h"

namespace zestrel::platform::gtk {

namespace {
Error todo() { return not_implemented("windows"); }
}  // namespace

Status GtkWindows::create(const WindowOptions&) { return todo(); }
bool GtkWindows::exists(const std::string& label) const { return backend_.windows.count(label) > 0; }
Status GtkWindows::show(const std::string&) { return todo(); }
Status GtkWindows::show_without_activation(const std::string&) { return todo(); }
Status GtkWindows::hide(const std::string&) { return todo(); }
Status GtkWindows::minimise(const std::string&) { return todo(); }
Status GtkWindows::unminimise(const std::string&) { return todo(); }
Status GtkWindows::focus(const std::string&) { return todo(); }
Result<bool> GtkWindows::is_visible(const std::string&) { return todo(); }
Result<bool> GtkWindows::is_minimised(const std::string&) { return todo(); }
Status GtkWindows::request_attention(const std::string&) { return todo(); }
Status GtkWindows::set_focusable(const std::string&, bool) { return todo(); }
Status GtkWindows::set_ignore_cursor_events(const std::string&, bool) { return todo(); }
Status GtkWindows::make_tool_window(const std::string&) { return todo(); }
Status GtkWindows::place_topmost(const std::string&, const Rect&) { return todo(); }
Status GtkWindows::raise_topmost(const std::string&) { return todo(); }
void GtkWindows::set_event_handler(EventHandler handler) { backend_.window_event_handler = std::move(handler); }

}  // namespace zestrel::platform::gtk
