#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/fake/fake_log.h"
#include "platform/shell.h"

namespace zestrel::platform::fake {

class FakeShell final : public Shell {
 public:
  explicit FakeShell(FakeLog& log) : log_(log) {}

  Result<int> run(const AppIdentity& identity, StartUp start_up, OnSecondLaunch on_second_launch) override;
  void post(std::function<void()> work) override;
  void exit(int code) override;

  // Test controls.
  void set_other_instance_running(bool running) { other_instance_ = running; }
  // A later launch of the program: the callback is posted to the main thread.
  void second_launch(SecondLaunch launch);
  // Runs posted work on the calling thread until the queue is empty (for tests that drive the host
  // without run()).
  void run_pending();
  std::optional<AppIdentity> identity() const { return identity_; }
  std::optional<int> exit_code() const;

 private:
  FakeLog& log_;
  bool other_instance_ = false;
  std::optional<AppIdentity> identity_;
  OnSecondLaunch on_second_launch_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::optional<int> exit_code_;
};

}  // namespace zestrel::platform::fake
