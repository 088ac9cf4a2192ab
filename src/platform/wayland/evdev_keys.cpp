#include "platform/wayland/evdev_keys.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

namespace zestrel::platform::wayland {

namespace {

struct Pair {
  KeyCode key;
  std::uint32_t code;
};

constexpr Pair kKeys[] = {
    {KeyCode::Backspace, KEY_BACKSPACE}, {KeyCode::Enter, KEY_ENTER}, {KeyCode::Escape, KEY_ESC},
    {KeyCode::Space, KEY_SPACE},         {KeyCode::PageUp, KEY_PAGEUP}, {KeyCode::PageDown, KEY_PAGEDOWN},
    {KeyCode::End, KEY_END},             {KeyCode::Home, KEY_HOME},     {KeyCode::Left, KEY_LEFT},
    {KeyCode::Up, KEY_UP},               {KeyCode::Right, KEY_RIGHT},   {KeyCode::Down, KEY_DOWN},
    {KeyCode::B, KEY_B},                 {KeyCode::N, KEY_N},           {KeyCode::P, KEY_P},
    {KeyCode::W, KEY_W},                 {KeyCode::F5, KEY_F5},
};

bool has_bit(const unsigned long* bits, unsigned bit) {
  constexpr unsigned per = sizeof(unsigned long) * 8;
  return (bits[bit / per] >> (bit % per)) & 1UL;
}

// Opens a device when it can be read and reports the arrow keys; -1 otherwise.
int open_keyboard(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  unsigned long keys[(KEY_MAX + 1) / (sizeof(unsigned long) * 8) + 1] = {};
  if (ioctl(fd, EVIOCGBIT(EV_KEY, sizeof keys), keys) < 0 || !has_bit(keys, KEY_RIGHT) || !has_bit(keys, KEY_LEFT)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::vector<std::string> event_devices(const std::string& folder) {
  std::vector<std::string> out;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return out;
  while (dirent* e = readdir(dir))
    if (std::strncmp(e->d_name, "event", 5) == 0) out.push_back(folder + "/" + e->d_name);
  closedir(dir);
  return out;
}

}  // namespace

std::uint32_t evdev_code_for(KeyCode key) {
  for (const auto& p : kKeys)
    if (p.key == key) return p.code;
  return 0;
}

KeyCode key_for_evdev_code(std::uint32_t code) {
  if (code == KEY_KPENTER) return KeyCode::Enter;
  for (const auto& p : kKeys)
    if (p.code == code) return p.key;
  return KeyCode::Other;
}

std::vector<std::string> readable_keyboards(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& path : event_devices(folder)) {
    const int fd = open_keyboard(path);
    if (fd < 0) continue;
    ::close(fd);
    out.push_back(path);
  }
  return out;
}

Status EvdevKeyObserver::observe(OnKey on_key) {
  // New devices (a keyboard plugged in, a device whose permissions were just set) show up here.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch >= 0) inotify_add_watch(watch, folder_.c_str(), IN_CREATE | IN_ATTRIB);
  std::map<std::string, int> open_devices;
  auto scan = [&] {
    for (const auto& path : event_devices(folder_)) {
      if (open_devices.count(path)) continue;
      if (const int fd = open_keyboard(path); fd >= 0) open_devices[path] = fd;
    }
  };
  scan();
  if (open_devices.empty()) {
    if (watch >= 0) ::close(watch);
    return unavailable("no keyboard under " + folder_ + " can be read (the user is not in the input group)");
  }
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<std::string> paths;
    for (const auto& [path, fd] : open_devices) {
      fds.push_back({fd, POLLIN, 0});
      paths.push_back(path);
    }
    if (watch >= 0) fds.push_back({watch, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return failed(std::string("poll: ") + std::strerror(errno));
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLERR | POLLHUP))) continue;
      input_event events[64];
      const ssize_t n = ::read(fds[i].fd, events, sizeof events);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) {  // the device went away
        ::close(fds[i].fd);
        open_devices.erase(paths[i]);
        continue;
      }
      for (ssize_t k = 0; k < n / ssize_t(sizeof(input_event)); ++k) {
        const input_event& e = events[k];
        if (e.type != EV_KEY) continue;
        KeyEvent key;
        key.native_code = e.code;
        key.key = key_for_evdev_code(e.code);
        key.down = e.value != 0;  // 1 press, 2 auto-repeat, 0 release
        // A virtual keyboard of the Wayland protocols has no device here: what arrives is typed.
        key.injected = false;
        on_key(key);
      }
    }
    if (watch >= 0 && (fds.back().revents & POLLIN)) {
      char buffer[4096];
      while (::read(watch, buffer, sizeof buffer) > 0) {
      }
      scan();
    }
  }
}

}  // namespace zestrel::platform::wayland
