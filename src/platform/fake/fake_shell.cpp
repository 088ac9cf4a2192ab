#include "platform/fake/fake_shell.h"

namespace zestrel::platform::fake {

Result<int> FakeShell::run(const AppIdentity& identity, StartUp start_up, OnSecondLaunch on_second_launch) {
  identity_ = identity;
  log_.add("shell.single_instance " + identity.id);
  if (other_instance_) {
    log_.add("shell.notify_running_instance");
    return 0;
  }
  on_second_launch_ = std::move(on_second_launch);
  if (auto st = log_.record("shell.build"); !st) return st.error();
  log_.add("shell.start_up");
  if (auto st = start_up(); !st) return st.error();
  log_.add("shell.loop");
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return exit_code_.has_value() || !queue_.empty(); });
    if (queue_.empty()) break;
    auto work = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    work();
    lock.lock();
  }
  return *exit_code_;
}

void FakeShell::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  wake_.notify_all();
}

void FakeShell::exit(int code) {
  log_.add("shell.exit " + std::to_string(code));
  {
    std::lock_guard lock(mutex_);
    // The loop still runs work queued before the exit request; later work is dropped with the loop.
    exit_code_ = code;
  }
  wake_.notify_all();
}

void FakeShell::second_launch(SecondLaunch launch) {
  post([this, launch = std::move(launch)] {
    if (on_second_launch_) on_second_launch_(launch);
  });
}

void FakeShell::run_pending() {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

std::optional<int> FakeShell::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

}  // namespace zestrel::platform::fake
