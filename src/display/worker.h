// Worker threads of the host: plain detached threads that live until the process ends.
#pragma once

#include <functional>
#include <string>

namespace zestrel::display {

// Stops the process at once with a message on standard error.
[[noreturn]] void fatal_stop(const std::string& message);

// Starts a detached thread running body. If the system refuses to create it, the process stops
// with "failed to spawn thread".
void spawn_worker(std::function<void()> body);

}  // namespace zestrel::display
