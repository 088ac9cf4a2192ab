#include "commands/set_status.h"

#include "commands/commands.h"
#include "lib/windows.h"

namespace zestrel::commands {

namespace {
bool connected(const std::string& word) { return word == "paired" || word == "phone_away"; }
}  // namespace

StatusEffect record_status(StatusState& state, const std::string& status, bool multi) {
  std::string previous;
  PairingAction planned = PairingAction::None;
  {
    std::lock_guard lock(state.mutex);
    previous = state.last_status;
    state.last_status = status;
    if (connected(status)) state.had_phone = true;
    if (status == "waiting" && previous != "waiting") {
      if (!state.pairing_shown) {
        state.pairing_shown = true;
        planned = PairingAction::Present;
      } else if (state.had_phone) {
        planned = PairingAction::Attention;
      }
      state.had_phone = false;
    }
  }
  if (status == "offline") return {tray::TrayLook::Offline, PairingAction::None};
  if (connected(status)) {
    const bool minimise = !multi && !connected(previous);
    return {tray::TrayLook::Connected, minimise ? PairingAction::Minimise : PairingAction::None};
  }
  return {tray::TrayLook::Waiting, planned};
}

nlohmann::json set_status(App& app, const std::string& status, bool multi) {
  const StatusEffect effect = record_status(app.status, status, multi);
  tray::set_tray_look(app, effect.look);
  auto& windows = app.platform.windows;
  switch (effect.action) {
    case PairingAction::Present: present_pairing_quietly(windows); break;
    case PairingAction::Minimise: minimize_pairing_window(windows); break;
    case PairingAction::Attention: request_pairing_attention(windows); break;
    case PairingAction::None: break;
  }
  return nullptr;
}

}  // namespace zestrel::commands
