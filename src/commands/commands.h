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

// send_slide, set_status and get_compositing ({"composited": bool}, display/compositing.h).
std::vector<CommandSpec> host_commands();

// Presses and releases Right arrow ("next") or Left arrow ("prev"); any other value fails with
// "unknown direction " and the value.
platform::Result<nlohmann::json> send_slide(App& app, const std::string& dir);
// Records the status word the overlay page reports. Always answers null.
nlohmann::json set_status(App& app, const std::string& status, bool multi);

}  // namespace zestrel::commands
