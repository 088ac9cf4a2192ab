#pragma once

#include "platform/gtk/gtk_backend.h"
#include "platform/windows.h"

namespace zestrel::platform::gtk {

class GtkWindows final : public Windows {
 public:
  explicit GtkWindows(GtkBackend& backend) : backend_(backend) {}

  Status create(const WindowOptions& options) override;
  bool exists(const std::string& label) const override;
  Status show(const std::string& label) override;
  Status show_without_activation(const std::string& label) override;
  Status hide(const std::string& label) override;
  Status minimise(const std::string& label) override;
  Status unminimise(const std::string& label) override;
  Status focus(const std::string& label) override;
  Result<bool> is_visible(const std::string& label) override;
  Result<bool> is_minimised(const std::string& label) override;
  Status request_attention(const std::string& label) override;
  Status set_focusable(const std::string& label, bool focusable) override;
  Status set_ignore_cursor_events(const std::string& label, bool ignore) override;
  Status make_tool_window(const std::string& label) override;
  Status place_topmost(const std::string& label, const Rect& rect) override;
  Status raise_topmost(const std::string& label) override;
  Status close(const std::string& label) override;
  void set_event_handler(EventHandler handler) override;

 private:
  GtkBackend& backend_;
};

}  // namespace zestrel::platform::gtk
