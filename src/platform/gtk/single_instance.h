// One running copy per user, without relying on a session bus: the running instance holds an
// advisory lock on <runtime dir>/<id>.lock and listens on the unix socket <runtime dir>/<id>.sock;
// a later launch that finds the lock taken connects and tells it of the launch.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/result.h"
#include "platform/shell.h"

namespace zestrel::platform::gtk {

class InstanceLock {
 public:
  // Takes the lock in dir. An absent result (with no error) means another instance holds it.
  static Result<std::unique_ptr<InstanceLock>> acquire(const std::string& dir, const std::string& id);
  // Tells the running instance of this launch (its working directory and arguments).
  static Status notify_running(const std::string& dir, const std::string& id, const SecondLaunch& launch);

  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Starts accepting launch notices on the main loop; on_launch runs on the main thread.
  Status listen(std::function<void(const SecondLaunch&)> on_launch);

 private:
  InstanceLock(int lock_fd, std::string socket_path) : lock_fd_(lock_fd), socket_path_(std::move(socket_path)) {}
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  unsigned listen_source_ = 0;
  std::string socket_path_;
  std::function<void(const SecondLaunch&)> on_launch_;

  friend struct InstanceLockCallbacks;
};

}  // namespace zestrel::platform::gtk
