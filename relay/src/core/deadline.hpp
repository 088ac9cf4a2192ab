#pragma once
// A one-shot deadline of a connection: armed again, it forgets the earlier time; cleared, it
// never fires. An expiry that raced with a re-arm or a clear does nothing.
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <utility>

namespace zestrel::relay {

class Deadline {
 public:
  template <class ExecutionContextOrExecutor>
  explicit Deadline(ExecutionContextOrExecutor&& ctx) : timer_(std::forward<ExecutionContextOrExecutor>(ctx)) {}

  // `expired` runs on the timer's executor; it should hold what keeps this deadline's owner alive.
  template <class F>
  void arm(std::chrono::steady_clock::duration after, F expired) {
    const std::uint64_t gen = ++gen_;
    timer_.expires_after(after);
    timer_.async_wait([this, gen, expired = std::move(expired)](const boost::system::error_code& ec) mutable {
      if (!ec && gen == gen_) expired();
    });
  }

  void clear() {
    ++gen_;
    timer_.cancel();
  }

 private:
  boost::asio::steady_timer timer_;
  std::uint64_t gen_ = 0;
};

}  // namespace zestrel::relay
