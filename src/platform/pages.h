// Transport between the host and the pages in the windows: messages a page posts to the host
// (answered with a value or an error text) and events the host delivers to pages.
#pragma once

#include <functional>
#include <string>

#include "platform/result.h"

namespace zestrel::platform {

// One message posted by a page, as JSON text. The host decides what it means.
struct PageMessage {
  std::string label;  // the label of the sender's window
  std::string json;
};

// The answer to a page message: JSON text of the value, or the error text the page's promise
// rejects with.
struct PageAnswer {
  bool ok = true;
  std::string text;
  static PageAnswer value(std::string json) { return {true, std::move(json)}; }
  static PageAnswer error(std::string message) { return {false, std::move(message)}; }
};

class Pages {
 public:
  virtual ~Pages() = default;

  // Runs on the main thread for every message a page posts; its answer goes back to that page.
  using MessageHandler = std::function<PageAnswer(const PageMessage&)>;
  virtual void set_message_handler(MessageHandler handler) = 0;

  // Delivers an event (name and payload as JSON text, "null" for none) to every page, or to the
  // page of one window. Callable from any thread; the sender never waits, the delivery happens
  // later on the main thread. An event for a window that does not exist is dropped silently.
  virtual Status emit_all(const std::string& event, const std::string& payload_json) = 0;
  virtual Status emit_to(const std::string& label, const std::string& event, const std::string& payload_json) = 0;
};

}  // namespace zestrel::platform
