#include "commands/set_status.h"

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

void set_status(StatusState& state, platform::Tray& tray, const PairingWindowActions& window,
                const std::string& status, bool multi) {
  const StatusEffect effect = record_status(state, status, multi);
  tray::set_tray_look(tray, effect.look);
  const std::function<void()>* action = nullptr;
  switch (effect.action) {
    case PairingAction::Present: action = &window.present_quietly; break;
    case PairingAction::Minimise: action = &window.minimise; break;
    case PairingAction::Attention: action = &window.request_attention; break;
    case PairingAction::None: break;
  }
  if (action && *action) (*action)();
}

}  // namespace zestrel::commands
