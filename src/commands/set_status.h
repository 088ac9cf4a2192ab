// The rules of the set_status command: from the reported status word to the tray's look and the
// pairing window's automatic move.
#pragma once

#include <string>

#include "commands/status_state.h"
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

}  // namespace zestrel::commands
