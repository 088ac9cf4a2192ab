#include "worker/worker.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace zestrel::worker {

void fatal_stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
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
