// Worker threads of the host and the way the process stops on a fatal error: plain detached
// threads that live until the process ends, and a way for them to ask the main thread.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "platform/shell.h"

namespace zestrel::worker {

// Writes one line to the program's log: standard error, and the sink the backend added, if any (on
// Windows a program without a console has no standard error: its lines go to a log file).
// Callable from any thread.
void log_line(const std::string& line);
// Adds the sink every log line also goes to. Set once, before start-up.
void set_log_sink(std::function<void(const std::string&)> sink);
// What tells the user, after the log, why the program stops (a message box on Windows). Runs on
// the thread that stops the program; set once, before start-up.
void set_fatal_notice(std::function<void(const std::string&)> notice);

// Stops the process at once: the message goes to the log, then to the fatal notice.
[[noreturn]] void fatal_stop(const std::string& message);

// Starts a detached thread running body. If the system refuses to create it, the process stops
// with "failed to spawn thread".
void spawn_worker(std::function<void()> body);

// Runs work on the main thread and waits for its answer: how a worker thread uses what only the
// main thread may call. Absent when the main thread dropped the work (its loop has ended). Never
// call it on the main thread, which would wait for itself.
template <class Work>
auto ask_main(platform::Shell& shell, Work work) -> std::optional<decltype(work())> {
  using Answer = decltype(work());
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answer = promise->get_future();
  shell.post([promise, work = std::move(work)]() mutable { promise->set_value(work()); });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

}  // namespace zestrel::worker
