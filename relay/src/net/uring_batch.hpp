#pragma once
// Several socket calls for the price of one system call: the receives of a turn, or its sends,
// go to the kernel in one io_uring submission. Every request is non-blocking (MSG_DONTWAIT), so
// each completes during the submission, with what recv/send would have returned (bytes, or
// -EAGAIN and the other errors as negative numbers). Readiness still comes from the epoll set.
#include <liburing.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zestrel::relay {

class UringBatch {
 public:
  struct Result {
    std::uint64_t tag;
    long res;
  };

  UringBatch() = default;
  ~UringBatch();
  UringBatch(const UringBatch&) = delete;
  UringBatch& operator=(const UringBatch&) = delete;

  // Sets up a ring of `entries` requests and checks that the kernel completes non-blocking socket
  // requests during their submission; false with the reason when it does not (or refuses io_uring).
  bool open(unsigned entries, std::string& error);
  bool is_open() const { return open_; }

  // Queues a request; false when the queue is full (the caller makes the call itself). A receive
  // is non-blocking unless `flags` says otherwise (one that the kernel parks is cancelled in run).
  bool recv(int fd, char* buf, std::size_t len, std::uint64_t tag, int flags = MSG_DONTWAIT);
  bool send(int fd, const char* buf, std::size_t len, std::uint64_t tag);
  std::size_t queued() const { return tags_.size(); }

  // Submits what is queued and returns every request's result, in no particular order. A result
  // of -ECANCELED means the request was not made: the caller makes the call itself. A kernel that
  // takes no more requests, or parks one instead of answering it, closes the batch (is_open() is
  // false from then on, and closed_why() says why).
  const std::vector<Result>& run();
  const std::string& closed_why() const { return closed_why_; }

 private:
  io_uring_sqe* next(std::uint64_t tag);
  bool take_completions(std::size_t count, bool& parked);

  io_uring ring_{};
  bool open_ = false;
  std::vector<Result> results_;
  std::vector<std::uint64_t> tags_;  // in the order queued
  std::string closed_why_;
};

}  // namespace zestrel::relay
