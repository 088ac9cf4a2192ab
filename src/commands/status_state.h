// The last session status the overlay page reported, with the two flags that decide the pairing
// window's automatic moves. One lock, taken only on the main thread by set_status.
#pragma once

#include <mutex>
#include <string>

namespace zestrel::commands {

struct StatusState {
  std::mutex mutex;
  std::string last_status = "connecting";
  bool pairing_shown = false;  // set the first time the status changes into "waiting"
  bool had_phone = false;      // a phone was there since the status last changed into "waiting"
};

}  // namespace zestrel::commands
