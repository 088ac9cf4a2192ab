#pragma once

#include "platform/gtk/gtk_backend.h"
#include "platform/pages.h"

namespace zestrel::platform::gtk {

// The custom URI scheme the pages are served from: zestrel://app/<path>.
inline constexpr const char* kPageScheme = "zestrel";
inline constexpr const char* kPageOrigin = "zestrel://app";

class GtkPages final : public Pages {
 public:
  explicit GtkPages(GtkBackend& backend) : backend_(backend) {}

  void set_message_handler(MessageHandler handler) override;
  Status emit_all(const std::string& event, const std::string& payload_json) override;
  Status emit_to(const std::string& label, const std::string& event, const std::string& payload_json) override;

 private:
  GtkBackend& backend_;
};

}  // namespace zestrel::platform::gtk
