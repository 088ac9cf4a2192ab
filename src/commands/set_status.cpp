#include "commands/commands.h"

namespace zestrel::commands {

nlohmann::json set_status(App& app, const std::string& status, bool /*multi*/) {
  {
    std::lock_guard lock(app.status.mutex);
    app.status.last_status = status;
  }
  return nullptr;
}

}  // namespace zestrel::commands
