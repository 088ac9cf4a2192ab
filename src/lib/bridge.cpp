#include "lib/bridge.h"

namespace zestrel {

using platform::PageAnswer;

namespace {

const char* type_name(commands::ArgType type) {
  switch (type) {
    case commands::ArgType::Text:
      return "text";
    case commands::ArgType::Boolean:
      return "a boolean";
  }
  return "?";
}

bool has_type(const nlohmann::json& value, commands::ArgType type) {
  switch (type) {
    case commands::ArgType::Text:
      return value.is_string();
    case commands::ArgType::Boolean:
      return value.is_boolean();
  }
  return false;
}

}  // namespace

PageAnswer Bridge::handle(const platform::PageMessage& message) {
  const auto parsed = nlohmann::json::parse(message.json, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object() || !parsed.contains("kind") || !parsed["kind"].is_string())
    return PageAnswer::error("malformed bridge message");
  const auto& kind = parsed["kind"].get_ref<const std::string&>();
  if (kind == "invoke") return invoke(parsed);
  if (kind == "emit") return emit(parsed);
  return PageAnswer::error("unknown bridge message kind " + kind);
}

PageAnswer Bridge::invoke(const nlohmann::json& message) {
  if (!message.contains("command") || !message["command"].is_string())
    return PageAnswer::error("malformed command call: no command name");
  const auto& name = message["command"].get_ref<const std::string&>();
  const commands::CommandSpec* command = nullptr;
  for (const auto& c : commands_)
    if (c.name == name) command = &c;
  if (!command) return PageAnswer::error("unknown command " + name);

  const nlohmann::json no_args = nlohmann::json::object();
  const auto& args = message.contains("args") ? message["args"] : no_args;
  if (!args.is_object()) return PageAnswer::error("command " + name + ": arguments must be an object");
  for (const auto& spec : command->args) {
    const auto it = args.find(spec.name);
    if (it == args.end()) return PageAnswer::error("command " + name + ": missing argument " + spec.name);
    if (!has_type(*it, spec.type))
      return PageAnswer::error("command " + name + ": argument " + spec.name + " must be " + type_name(spec.type));
  }
  auto result = command->run(app_, args);
  if (!result) return PageAnswer::error(result.error().message);
  return PageAnswer::value(result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

PageAnswer Bridge::emit(const nlohmann::json& message) {
  if (!message.contains("event") || !message["event"].is_string())
    return PageAnswer::error("malformed event: no event name");
  const auto& event = message["event"].get_ref<const std::string&>();
  const auto payload = message.contains("payload") ? message["payload"] : nlohmann::json(nullptr);
  platform::ignore(app_.platform.pages.emit_all(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  return PageAnswer::value("null");
}

}  // namespace zestrel
