// The last session status the overlay page reported, with two memory flags. One lock, taken only
// by set_status on the main thread and never held across a window or tray call.
#pragma once

#include <mutex>
#include <string>

namespace zestrel::commands {

struct StatusState {
  std::mutex mutex;
  std::string last_status = "connecting";
  bool pairing_shown = false;
  bool had_phone = false;
};

}  // namespace zestrel::commands
