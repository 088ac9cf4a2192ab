// A page engine for tests of the Win32 backend where no web engine can run (WebView2 under Wine):
// it keeps, per window, the page it was asked to show and every event delivered to it, and lets a
// test post page messages as that page would. Main thread only, like every page engine.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/page_engine.h"

namespace zestrel::platform::win32 {

class StandinPageEngine final : public PageEngine {
 public:
  struct Event {
    std::string event;
    std::string payload_json;
  };
  struct Page {
    std::string label;
    HWND host = nullptr;
    std::string path;
    PageOptions options;
    RECT client{};
    bool visible = false;
    int focused = 0;  // how often the keyboard focus was handed to the page
    std::vector<Event> events;
  };

  Status create_page(const std::string& label, HWND host, const std::string& page_path,
                     const PageOptions& options) override;
  void resize(const std::string& label, RECT client) override;
  void set_visible(const std::string& label, bool visible) override;
  void focus(const std::string& label) override;
  Status post_event(const std::string& label, const std::string& event, const std::string& payload_json) override;
  void set_message_handler(MessageHandler handler) override { handler_ = std::move(handler); }
  void destroy(const std::string& label) override;

  // What the page of `label` would get back for posting `json`.
  PageAnswer post_from_page(const std::string& label, const std::string& json);
  const Page* page(const std::string& label) const;
  const std::vector<Page>& pages() const { return pages_; }

  // The engine the program made (make_page_engine is called once per process).
  static StandinPageEngine* instance();

 private:
  Page* find(const std::string& label);
  std::vector<Page> pages_;
  MessageHandler handler_;
  AssetLookup assets_;
  friend std::unique_ptr<PageEngine> make_page_engine(const PageEngineConfig&);
};

}  // namespace zestrel::platform::win32
