#include "commands/commands.h"

#include "display/compositing.h"

namespace zestrel::commands {

std::vector<CommandSpec> host_commands() {
  return {
      {"send_slide",
       {{"dir", ArgType::Text}},
       [](App& app, const nlohmann::json& args) { return send_slide(app, args.at("dir").get<std::string>()); }},
      {"set_status",
       {{"status", ArgType::Text}, {"multi", ArgType::Boolean}},
       [](App& app, const nlohmann::json& args) -> platform::Result<nlohmann::json> {
         return set_status(app, args.at("status").get<std::string>(), args.at("multi").get<bool>());
       }},
      {"press_action",
       {{"action", ArgType::Text}},
       [](App& app, const nlohmann::json& args) { return press_action(app, args.at("action").get<std::string>()); }},
      {"get_tools",
       {},
       [](App& app, const nlohmann::json&) -> platform::Result<nlohmann::json> { return get_tools(app); }},
      // The pairing page asks once at start whether the screen composites (events sent before it
      // listened are lost); "zestrel://compositing" brings every later change.
      {"get_compositing",
       {},
       [](App& app, const nlohmann::json&) -> platform::Result<nlohmann::json> {
         return display::compositing_payload(app.composited);
       }},
  };
}

}  // namespace zestrel::commands
