// What the host knows about displays and where the overlay is. Each field has its own lock, held
// only for the field access: no code path holds two of them, or one across a platform call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <variant>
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

// Auto follows the slideshow; Fixed pins the overlay to a zero-based index into the monitor list.
struct DisplayChoice {
  struct Auto {
    bool operator==(const Auto&) const = default;
  };
  struct Fixed {
    std::size_t index = 0;
    bool operator==(const Fixed&) const = default;
  };
  std::variant<Auto, Fixed> value = Auto{};

  static DisplayChoice automatic() { return {Auto{}}; }
  static DisplayChoice fixed(std::size_t index) { return {Fixed{index}}; }
  bool is_auto() const { return std::holds_alternative<Auto>(value); }
  bool operator==(const DisplayChoice&) const = default;
};

class DisplayState {
 public:
  std::vector<MonitorRect> layout() const {
    std::lock_guard lock(layout_mutex_);
    return layout_;
  }
  void set_layout(std::vector<MonitorRect> layout) {
    std::lock_guard lock(layout_mutex_);
    layout_ = std::move(layout);
  }
  // Runs f on the stored layout under its lock (for compare-and-store in one step).
  template <class F>
  auto with_layout(F&& f) {
    std::lock_guard lock(layout_mutex_);
    return f(layout_);
  }

  std::size_t current() const {
    std::lock_guard lock(current_mutex_);
    return current_;
  }
  void set_current(std::size_t index) {
    std::lock_guard lock(current_mutex_);
    current_ = index;
  }
  template <class F>
  auto with_current(F&& f) {
    std::lock_guard lock(current_mutex_);
    return f(current_);
  }

  DisplayChoice choice() const {
    std::lock_guard lock(choice_mutex_);
    return choice_;
  }
  void set_choice(DisplayChoice choice) {
    std::lock_guard lock(choice_mutex_);
    choice_ = choice;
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
