// Starting the program when the user logs in (opt-in from the tray menu).
#pragma once

#include "platform/result.h"

namespace zestrel::platform {

class Autostart {
 public:
  virtual ~Autostart() = default;

  // Main thread. Whether the program is set to start at login.
  virtual bool enabled() const = 0;
  // Main thread. Turns starting at login on or off; turning off what is off succeeds.
  virtual Status set_enabled(bool on) = 0;
};

}  // namespace zestrel::platform
