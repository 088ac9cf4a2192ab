// The set_status command: the tray's look and the pairing window's automatic moves follow the
// session status the overlay page reports.
#pragma once

#include <functional>
#include <string>

#include "commands/status_state.h"
#include "platform/tray.h"
#include "tray/tray.h"

namespace zestrel::commands {

enum class PairingAction { None, Present, Minimise, Attention };

struct StatusEffect {
  tray::TrayLook look = tray::TrayLook::Waiting;
  PairingAction action = PairingAction::None;
  bool operator==(const StatusEffect&) const = default;
};

// The bookkeeping under the lock and the decision it leads to; touches nothing outside the state.
StatusEffect record_status(StatusState& state, const std::string& status, bool multi);

// The pairing window operations set_status may call (main thread; each ignores its own errors).
struct PairingWindowActions {
  std::function<void()> present_quietly;
  std::function<void()> minimise;
  std::function<void()> request_attention;
};

// The whole command; it always succeeds.
void set_status(StatusState& state, platform::Tray& tray, const PairingWindowActions& window,
                const std::string& status, bool multi);

}  // namespace zestrel::commands
