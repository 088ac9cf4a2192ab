// The host's commands, called by pages through the bridge. The bridge checks every argument's
// presence and JSON type against the command's declaration before the command runs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/app.h"
#include "platform/result.h"

namespace zestrel::commands {

enum class ArgType { Text, Boolean };

struct ArgSpec {
  std::string name;
  ArgType type;
};

struct CommandSpec {
  std::string name;
  std::vector<ArgSpec> args;
  // Runs on the main thread with arguments the bridge has checked; answers the value (null when
  // the command returns nothing) or the error text for the page.
  std::function<platform::Result<nlohmann::json>(App&, const nlohmann::json& args)> run;
};

// send_slide, set_status, get_compositing ({"composited": bool}, display/compositing.h),
// press_action and get_tools.
std::vector<CommandSpec> host_commands();

// One entry of the presenter actions' allow-list: the phone names an action, never a key.
struct ActionKey {
  std::string action;
  platform::KeyCode key;
  bool shift;  // Shift held around the key
};

// The allow-list, in the order get_tools names the actions: black -> B, white -> W, start -> F5,
// start_here -> Shift+F5, end -> Escape.
const std::vector<ActionKey>& action_keys();
// The entry for an action name (exact, case-sensitive), or null.
const ActionKey* find_action_key(const std::string& action);

// Presses and releases Right arrow ("next") or Left arrow ("prev"); any other value fails with
// "unknown direction " and the value.
platform::Result<nlohmann::json> send_slide(App& app, const std::string& dir);
// Presses and releases the allow-listed key of an action in the focused program; any other value
// fails with "unknown action " and the value, and presses nothing.
platform::Result<nlohmann::json> press_action(App& app, const std::string& action);
// What this host can press now: {"slide": bool, "act": [action names]}; false and empty where the
// session gives no route for keys into other programs.
nlohmann::json get_tools(const App& app);
// Records the status word the overlay page reports. Always answers null.
nlohmann::json set_status(App& app, const std::string& status, bool multi);

}  // namespace zestrel::commands
