// Host side of the host–page bridge. A page posts one of
//   {"kind":"invoke","command":NAME,"args":{...}}  -> the command's value, or an error text
//   {"kind":"emit","event":NAME,"payload":VALUE}   -> the event goes to every page; answers null
// Commands run on the main thread, one at a time, after their arguments have been checked here.
#pragma once

#include <vector>

#include "commands/commands.h"
#include "lib/app.h"
#include "platform/pages.h"

namespace zestrel {

class Bridge {
 public:
  Bridge(App& app, std::vector<commands::CommandSpec> commands) : app_(app), commands_(std::move(commands)) {}

  platform::PageAnswer handle(const platform::PageMessage& message);

 private:
  platform::PageAnswer invoke(const nlohmann::json& message);
  platform::PageAnswer emit(const nlohmann::json& message);

  App& app_;
  std::vector<commands::CommandSpec> commands_;
};

}  // namespace zestrel
