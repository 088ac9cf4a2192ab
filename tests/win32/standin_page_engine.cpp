#include "standin_page_engine.h"

#include <algorithm>

namespace zestrel::platform::win32 {

namespace {
StandinPageEngine* made = nullptr;
}

StandinPageEngine* StandinPageEngine::instance() { return made; }

std::unique_ptr<PageEngine> make_page_engine(const PageEngineConfig& config) {
  auto engine = std::make_unique<StandinPageEngine>();
  engine->assets_ = config.pages;
  made = engine.get();
  return engine;
}

StandinPageEngine::Page* StandinPageEngine::find(const std::string& label) {
  for (auto& p : pages_)
    if (p.label == label) return &p;
  return nullptr;
}

const StandinPageEngine::Page* StandinPageEngine::page(const std::string& label) const {
  return const_cast<StandinPageEngine*>(this)->find(label);
}

Status StandinPageEngine::create_page(const std::string& label, HWND host, const std::string& page_path,
                                      const PageOptions& options) {
  // The real engines serve only files built into the executable; so does this one.
  if (!assets_ || !assets_(page_path)) return not_found("no built-in page " + page_path);
  if (find(label)) return failed("a page for " + label + " exists already");
  pages_.push_back({label, host, page_path, options, {}, false, 0, {}});
  return {};
}

void StandinPageEngine::resize(const std::string& label, RECT client) {
  if (Page* p = find(label)) p->client = client;
}

void StandinPageEngine::focus(const std::string& label) {
  // As the WebView2 engine: only a focusable page takes the focus.
  if (Page* p = find(label); p && p->options.focusable) ++p->focused;
}

void StandinPageEngine::set_visible(const std::string& label, bool visible) {
  if (Page* p = find(label)) p->visible = visible;
}

Status StandinPageEngine::post_event(const std::string& label, const std::string& event, const std::string& payload_json) {
  if (label.empty()) {
    for (auto& p : pages_) p.events.push_back({event, payload_json});
    return {};
  }
  Page* p = find(label);
  if (!p) return not_found("no page " + label);
  p->events.push_back({event, payload_json});
  return {};
}

void StandinPageEngine::destroy(const std::string& label) {
  std::erase_if(pages_, [&](const Page& p) { return p.label == label; });
}

PageAnswer StandinPageEngine::post_from_page(const std::string& label, const std::string& json) {
  if (!find(label)) return PageAnswer::error("no page " + label);
  if (!handler_) return PageAnswer::error("the host takes no messages yet");
  return handler_({label, json});
}

}  // namespace zestrel::platform::win32
