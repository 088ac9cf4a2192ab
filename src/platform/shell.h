// The application shell: identity, single instance, the main loop, posting work to the main thread
// and orderly exit.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace zestrel::platform {

struct AppIdentity {
  std::string id;       // reverse-DNS application identifier; keys the single-instance rule and data dirs
  std::string name;     // product name
  std::string version;  // product version
};

// A later launch of the program while this one runs. The arguments and working directory are the
// later process's; the host may ignore them.
struct SecondLaunch {
  std::vector<std::string> args;
  std::string cwd;
};

class Shell {
 public:
  virtual ~Shell() = default;

  using StartUp = std::function<Status()>;
  using OnSecondLaunch = std::function<void(const SecondLaunch&)>;

  // Runs the application on the calling thread, which becomes the main thread:
  //  1. the single-instance rule keyed by identity.id is checked first. If another instance runs,
  //     it is told of this launch (its on_second_launch runs on its main thread) and run() returns 0
  //     at once, without creating any window, tray icon or thread here;
  //  2. the application is built and start_up runs once on the main thread. If it fails, run()
  //     returns that error;
  //  3. the main loop runs until exit() is called; run() returns exit()'s code.
  // Errors of the shell itself (no display, ...) are returned as errors.
  virtual Result<int> run(const AppIdentity& identity, StartUp start_up, OnSecondLaunch on_second_launch) = 0;

  // Queues work for the main thread. Callable from any thread, also before run(); never blocks.
  virtual void post(std::function<void()> work) = 0;

  // Ends the main loop; run() then returns code. Main thread only.
  virtual void exit(int code) = 0;
};

}  // namespace zestrel::platform
