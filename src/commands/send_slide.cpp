#include "commands/send_slide.h"

namespace zestrel::commands {

platform::Status send_slide(platform::KeyInjector& injector, const std::string& dir) {
  platform::KeyCode key;
  if (dir == "next")
    key = platform::KeyCode::Right;
  else if (dir == "prev")
    key = platform::KeyCode::Left;
  else
    return platform::failed("unknown direction " + dir);
  return injector.tap(key);
}

}  // namespace zestrel::commands
