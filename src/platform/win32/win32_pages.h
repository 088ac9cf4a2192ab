// Host ↔ page traffic on Win32: events are handed to the main thread and from there to the page
// engine; page messages come from the engine on the main thread.
#pragma once

#include "platform/pages.h"
#include "platform/shell.h"
#include "platform/win32/win32_backend.h"

namespace zestrel::platform::win32 {

class Win32Pages final : public Pages {
 public:
  Win32Pages(Win32Backend& backend, Shell& shell) : backend_(backend), shell_(shell) {}

  void set_message_handler(MessageHandler handler) override;
  Status emit_all(const std::string& event, const std::string& payload_json) override;
  Status emit_to(const std::string& label, const std::string& event, const std::string& payload_json) override;

 private:
  Win32Backend& backend_;
  Shell& shell_;
};

}  // namespace zestrel::platform::win32
