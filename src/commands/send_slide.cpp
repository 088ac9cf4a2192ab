#include "commands/commands.h"

namespace zestrel::commands {

platform::Result<nlohmann::json> send_slide(App& app, const std::string& dir) {
  platform::KeyCode key;
  if (dir == "next") {
    key = platform::KeyCode::Right;
  } else if (dir == "prev") {
    key = platform::KeyCode::Left;
  } else {
    return platform::failed("unknown direction " + dir);
  }
  if (auto st = app.platform.key_injector.tap(key); !st) return platform::failed(st.error().message);
  return nlohmann::json(nullptr);
}

}  // namespace zestrel::commands
