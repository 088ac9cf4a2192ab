#include "worker/worker.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

namespace zestrel::worker {

namespace {
std::mutex log_mutex;
std::function<void(const std::string&)>& log_sink() {
  static std::function<void(const std::string&)> sink;
  return sink;
}
std::function<void(const std::string&)>& fatal_notice() {
  static std::function<void(const std::string&)> notice;
  return notice;
}
}  // namespace

void set_log_sink(std::function<void(const std::string&)> sink) {
  std::lock_guard lock(log_mutex);
  log_sink() = std::move(sink);
}

void set_fatal_notice(std::function<void(const std::string&)> notice) {
  std::lock_guard lock(log_mutex);
  fatal_notice() = std::move(notice);
}

void log_line(const std::string& line) {
  std::lock_guard lock(log_mutex);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  if (log_sink()) log_sink()(line);
}

void fatal_stop(const std::string& message) {
  log_line(message);
  std::function<void(const std::string&)> notice;
  {
    std::lock_guard lock(log_mutex);
    notice = fatal_notice();
  }
  if (notice) notice(message);
  std::fflush(nullptr);
  std::_Exit(1);
}

void spawn_worker(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    fatal_stop("failed to spawn thread");
  }
}

}  // namespace zestrel::worker
