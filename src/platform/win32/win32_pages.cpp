#include "platform/win32/win32_pages.h"

namespace zestrel::platform::win32 {

void Win32Pages::set_message_handler(MessageHandler handler) { backend_.engine->set_message_handler(std::move(handler)); }

Status Win32Pages::emit_all(const std::string& event, const std::string& payload_json) {
  return emit_to({}, event, payload_json);
}

Status Win32Pages::emit_to(const std::string& label, const std::string& event, const std::string& payload_json) {
  // The sender never waits; an event for a window that does not exist by then is dropped.
  shell_.post([this, label, event, payload_json] {
    if (!label.empty() && !backend_.find(label)) return;
    ignore(backend_.engine->post_event(label, event, payload_json));
  });
  return {};
}

}  // namespace zestrel::platform::win32
