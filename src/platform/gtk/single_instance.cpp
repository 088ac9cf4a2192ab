#include "platform/gtk/single_instance.h"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace zestrel::platform::gtk {

namespace {

constexpr std::size_t kMaxNotice = 64 * 1024;

std::string path_in(const std::string& dir, const std::string& name) { return dir + "/" + name; }

Result<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) return failed("socket path too long: " + path);
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// The notice: working directory and arguments, each ended by a NUL byte.
std::string encode(const SecondLaunch& launch) {
  std::string out = launch.cwd;
  out.push_back('\0');
  for (const auto& a : launch.args) {
    out += a;
    out.push_back('\0');
  }
  return out;
}

SecondLaunch decode(const std::string& bytes) {
  SecondLaunch launch;
  std::size_t start = 0;
  bool first = true;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    std::string part = bytes.substr(start, end - start);
    if (first) {
      launch.cwd = std::move(part);
      first = false;
    } else {
      launch.args.push_back(std::move(part));
    }
    start = end + 1;
  }
  return launch;
}

struct Client {
  InstanceLock* lock;
  std::string bytes;
};

}  // namespace

struct InstanceLockCallbacks {
  static gboolean on_client_data(gint fd, GIOCondition, gpointer data) {
    auto* client = static_cast<Client*>(data);
    char buf[4096];
    for (;;) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) {
        client->bytes.append(buf, static_cast<std::size_t>(n));
        if (client->bytes.size() > kMaxNotice) break;  // not a launch notice: drop it
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
      if (n < 0 && errno == EINTR) continue;
      // End of the notice.
      if (n == 0 && client->lock->on_launch_) client->lock->on_launch_(decode(client->bytes));
      break;
    }
    close(fd);
    delete client;
    return G_SOURCE_REMOVE;
  }

  static gboolean on_connection(gint fd, GIOCondition, gpointer data) {
    auto* lock = static_cast<InstanceLock*>(data);
    const int client = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client >= 0) g_unix_fd_add(client, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_client_data, new Client{lock, {}});
    return G_SOURCE_CONTINUE;
  }
};

Result<std::unique_ptr<InstanceLock>> InstanceLock::acquire(const std::string& dir, const std::string& id) {
  g_mkdir_with_parents(dir.c_str(), 0700);
  const std::string lock_path = path_in(dir, id + ".lock");
  const int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return failed("cannot open " + lock_path + ": " + strerror(errno));
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    close(fd);
    if (err == EWOULDBLOCK) return std::unique_ptr<InstanceLock>();
    return failed("cannot lock " + lock_path + ": " + strerror(err));
  }
  return std::unique_ptr<InstanceLock>(new InstanceLock(fd, path_in(dir, id + ".sock")));
}

Status InstanceLock::listen(std::function<void(const SecondLaunch&)> on_launch) {
  on_launch_ = std::move(on_launch);
  auto addr = socket_address(socket_path_);
  if (!addr) return addr.error();
  // We hold the lock, so a socket file left here belongs to a copy that has ended.
  unlink(socket_path_.c_str());
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return failed(std::string("socket: ") + strerror(errno));
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&*addr), sizeof(sockaddr_un)) != 0 ||
      ::listen(listen_fd_, 8) != 0) {
    const std::string err = strerror(errno);
    close(listen_fd_);
    listen_fd_ = -1;
    return failed("cannot listen on " + socket_path_ + ": " + err);
  }
  chmod(socket_path_.c_str(), 0600);
  listen_source_ = g_unix_fd_add(listen_fd_, G_IO_IN, InstanceLockCallbacks::on_connection, this);
  return {};
}

Status InstanceLock::notify_running(const std::string& dir, const std::string& id, const SecondLaunch& launch) {
  auto addr = socket_address(path_in(dir, id + ".sock"));
  if (!addr) return addr.error();
  const std::string notice = encode(launch);
  // The running copy may hold the lock but not listen yet (it is starting): try for a while.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failed(std::string("socket: ") + strerror(errno));
    if (connect(fd, reinterpret_cast<sockaddr*>(&*addr), sizeof(sockaddr_un)) == 0) {
      std::size_t sent = 0;
      while (sent < notice.size()) {
        const ssize_t n = write(fd, notice.data() + sent, notice.size() - sent);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      close(fd);
      if (sent == notice.size()) return {};
      return failed("the running instance did not take the launch notice");
    }
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return failed("the running instance does not answer");
}

InstanceLock::~InstanceLock() {
  if (listen_source_) g_source_remove(listen_source_);
  if (listen_fd_ >= 0) {
    close(listen_fd_);
    unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) close(lock_fd_);
}

}  // namespace zestrel::platform::gtk
