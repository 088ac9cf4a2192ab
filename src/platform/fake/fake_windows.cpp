#include "platform/fake/fake_windows.h"

namespace zestrel::platform::fake {

void FakeWindows::check_main_thread(const char* op) const {
  if (std::this_thread::get_id() != main_thread_) log_.add(std::string("thread.off_main windows.") + op);
}

Result<FakeWindowState*> FakeWindows::begin(const std::string& op, const std::string& label) {
  // place_topmost and raise_topmost may come from any thread.
  if (op.rfind("place_topmost", 0) != 0 && op.rfind("raise_topmost", 0) != 0) check_main_thread(op.c_str());
  const std::string entry = "windows." + op + " " + label;
  if (auto st = log_.record(entry); !st) return st.error();
  auto it = windows_.find(label);
  if (it == windows_.end()) return not_found("no window labelled " + label);
  return &it->second;
}

Status FakeWindows::create(const WindowOptions& options) {
  std::lock_guard lock(mutex_);
  if (auto st = log_.record("windows.create " + options.label); !st) return st;
  if (windows_.count(options.label)) return failed("a window labelled " + options.label + " exists");
  FakeWindowState w;
  w.options = options;
  w.visible = options.visible;
  w.focused = options.visible && options.focused_at_creation && options.focusable;
  w.focusable = options.focusable;
  w.ignore_cursor_events = options.ignore_cursor_events;
  w.topmost = options.always_on_top;
  w.tool_window = !options.taskbar_button;
  windows_[options.label] = w;
  return {};
}

bool FakeWindows::exists(const std::string& label) const {
  check_main_thread("exists");
  return holds(label);
}

bool FakeWindows::holds(const std::string& label) const {
  std::lock_guard lock(mutex_);
  return windows_.count(label) > 0;
}

Status FakeWindows::show(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto w = begin("show", label);
  if (!w) return w.error();
  (*w)->visible = true;
  (*w)->activated_on_last_show = (*w)->focusable;
  if ((*w)->focusable) {
    for (auto& [_, other] : windows_) other.focused = false;
    (*w)->focused = true;
  }
  return {};
}

Status FakeWindows::show_without_activation(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto w = begin("show_without_activation", label);
  if (!w) return w.error();
  (*w)->visible = true;
  (*w)->activated_on_last_show = false;
  return {};
}

Status FakeWindows::hide(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto w = begin("hide", label);
  if (!w) return w.error();
  (*w)->visible = false;
  (*w)->focused = false;
  return {};
}

Status FakeWindows::minimise(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto w = begin("minimise", label);
  if (!w) return w.error();
  (*w)->minimised = true;
  (*w)->focused = false;
  return {};
}

Status FakeWindows::unminimise(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto w = begin("unminimise", label);
  if (!w) return w.error();
  (*w)->minimised = false;
  return {};
}

Status FakeWindows::focus(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto w = begin("focus", label);
  if (!w) return w.error();
  if (!(*w)->focusable || !(*w)->visible) return failed("window cannot take the focus");
  for (auto& [_, other] : windows_) other.focused = false;
  (*w)->focused = true;
  (*w)->attention = false;
  return {};
}

Result<bool> FakeWindows::is_visible(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto w = begin("is_visible", label);
  if (!w) return w.error();
  return (*w)->visible;
}

Result<bool> FakeWindows::is_minimised(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto w = begin("is_minimised", label);
  if (!w) return w.error();
  return (*w)->minimised;
}

Status FakeWindows::request_attention(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto w = begin("request_attention", label);
  if (!w) return w.error();
  (*w)->attention = true;
  return {};
}

Status FakeWindows::set_focusable(const std::string& label, bool focusable) {
  std::lock_guard lock(mutex_);
  auto w = begin(std::string("set_focusable ") + (focusable ? "true" : "false"), label);
  if (!w) return w.error();
  (*w)->focusable = focusable;
  return {};
}

Status FakeWindows::set_ignore_cursor_events(const std::string& label, bool ignore) {
  std::lock_guard lock(mutex_);
  auto w = begin(std::string("set_ignore_cursor_events ") + (ignore ? "true" : "false"), label);
  if (!w) return w.error();
  (*w)->ignore_cursor_events = ignore;
  return {};
}

Status FakeWindows::make_tool_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto w = begin("make_tool_window", label);
  if (!w) return w.error();
  (*w)->tool_window = true;
  (*w)->focusable = false;
  return {};
}

Status FakeWindows::place_topmost(const std::string& label, const Rect& r) {
  std::lock_guard lock(mutex_);
  auto w = begin("place_topmost " + std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) +
                     "x" + std::to_string(r.height),
                 label);
  if (!w) return w.error();
  (*w)->placed = r;
  (*w)->topmost = true;
  return {};
}

Status FakeWindows::raise_topmost(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto w = begin("raise_topmost", label);
  if (!w) return w.error();
  (*w)->topmost = true;
  return {};
}

Status FakeWindows::close(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto w = begin("close", label);
  if (!w) return w.error();
  windows_.erase(label);
  return {};
}

bool FakeWindows::request_close(const std::string& label) {
  log_.add("user.close " + label);
  if (!exists(label)) return false;
  // The handler runs without the lock: it calls back into this object.
  const auto answer = handler_ ? handler_({label, WindowEventKind::CloseRequested}) : WindowEventAnswer::Proceed;
  if (answer == WindowEventAnswer::Cancel) return false;
  std::lock_guard lock(mutex_);
  windows_.erase(label);
  return true;
}

void FakeWindows::user_set(const std::string& label, bool visible, bool minimised) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  it->second.visible = visible;
  it->second.minimised = minimised;
  if (!visible || minimised) it->second.focused = false;
}

std::optional<FakeWindowState> FakeWindows::state(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

}  // namespace zestrel::platform::fake

namespace zestrel::platform::fake {

std::vector<std::string> FakeWindows::labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [label, _] : windows_) out.push_back(label);
  return out;
}

}  // namespace zestrel::platform::fake
