// What the host knows about the displays and where the overlay is. Shared between the main thread
// (tray menu, display choice) and the display watcher thread. Each field has its own lock; no code
// path holds two of them at once, and none is held across a call into the platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zestrel::display {

// One display's rectangle in the virtual screen, physical pixels.
struct MonitorRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const MonitorRect&) const = default;
};

// Auto follows the slideshow's display; Fixed pins the overlay to a zero-based display index.
struct DisplayChoice {
  enum class Kind { Auto, Fixed };
  Kind kind = Kind::Auto;
  std::size_t index = 0;  // Fixed only

  static DisplayChoice automatic() { return {}; }
  static DisplayChoice fixed(std::size_t index) { return {Kind::Fixed, index}; }
  bool is_auto() const { return kind == Kind::Auto; }
  bool operator==(const DisplayChoice&) const = default;
};

class DisplayState {
 public:
  std::vector<MonitorRect> layout() const {
    std::lock_guard lock(layout_mutex_);
    return layout_;
  }
  std::size_t current() const {
    std::lock_guard lock(current_mutex_);
    return current_;
  }
  DisplayChoice choice() const {
    std::lock_guard lock(choice_mutex_);
    return choice_;
  }
  void set_current(std::size_t index) {
    std::lock_guard lock(current_mutex_);
    current_ = index;
  }
  void set_choice(DisplayChoice choice) {
    std::lock_guard lock(choice_mutex_);
    choice_ = choice;
  }

  // Read-modify-write of one field under its lock; f gets the field by reference.
  template <class F>
  auto with_layout(F&& f) {
    std::lock_guard lock(layout_mutex_);
    return f(layout_);
  }
  template <class F>
  auto with_current(F&& f) {
    std::lock_guard lock(current_mutex_);
    return f(current_);
  }
  template <class F>
  auto with_choice(F&& f) {
    std::lock_guard lock(choice_mutex_);
    return f(choice_);
  }

 private:
  mutable std::mutex layout_mutex_;
  std::vector<MonitorRect> layout_;
  mutable std::mutex current_mutex_;
  std::size_t current_ = 0;
  mutable std::mutex choice_mutex_;
  DisplayChoice choice_;
};

}  // namespace zestrel::display
