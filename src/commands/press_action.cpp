#include "commands/commands.h"

namespace zestrel::commands {

const std::vector<ActionKey>& action_keys() {
  // The keys the common presentation programs take for these: B and W blank the screen black or
  // white (pressed again, they bring the slide back), F5 starts the slideshow from the first slide,
  // Shift+F5 from the current one, Escape ends it.
  static const std::vector<ActionKey> keys = {
      {"black", platform::KeyCode::B, false},     {"white", platform::KeyCode::W, false},
      {"start", platform::KeyCode::F5, false},    {"start_here", platform::KeyCode::F5, true},
      {"end", platform::KeyCode::Escape, false},
  };
  return keys;
}

const ActionKey* find_action_key(const std::string& action) {
  for (const auto& entry : action_keys())
    if (entry.action == action) return &entry;
  return nullptr;
}

platform::Result<nlohmann::json> press_action(App& app, const std::string& action) {
  const ActionKey* entry = find_action_key(action);
  if (!entry) return platform::failed("unknown action " + action);
  if (auto st = app.platform.key_injector.tap(entry->key, entry->shift); !st) return platform::failed(st.error().message);
  return nlohmann::json(nullptr);
}

nlohmann::json get_tools(const App& app) {
  // Where the session lets no program press keys in others, neither the slide buttons nor any
  // action would reach the presentation program.
  const bool keys = !platform::current_limits(app.platform).no_slide_keys;
  nlohmann::json act = nlohmann::json::array();
  if (keys)
    for (const auto& entry : action_keys()) act.push_back(entry.action);
  return {{"slide", keys}, {"act", act}};
}

}  // namespace zestrel::commands
