#include "net/uring_batch.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zestrel::relay {

namespace {

// A request's completion is there once its submission returns, since every request is
// non-blocking. One that is not there after this long was parked by the kernel until its socket
// is ready.
constexpr long kParkedAfterNs = 20'000'000;
// The tag of the request that cancels parked ones.
constexpr std::uint64_t kCancelTag = ~std::uint64_t{0};

}  // namespace

UringBatch::~UringBatch() {
  if (open_) io_uring_queue_exit(&ring_);
}

bool UringBatch::open(unsigned entries, std::string& error) {
  io_uring_params p{};
  // SUBMIT_ALL: a request refused at submission (a closed socket) does not hold back the rest.
  p.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_COOP_TASKRUN | IORING_SETUP_SUBMIT_ALL;
  int r = io_uring_queue_init_params(entries, &ring_, &p);
  if (r == -EINVAL) {
    // A kernel older than 6.0 does not know all of these; the batch works without them.
    p = io_uring_params{};
    r = io_uring_queue_init_params(entries, &ring_, &p);
  }
  if (r < 0) {
    error = std::string("io_uring: ") + std::strerror(-r);
    return false;
  }
  open_ = true;
  // A kernel that parks non-blocking socket requests until the socket is ready (instead of
  // answering -EAGAIN) would cost every turn the wait for them: try both directions on a socket
  // that can do neither, and see that each answers at once.
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) < 0) {
    error = std::string("socketpair: ") + std::strerror(errno);
    io_uring_queue_exit(&ring_);
    open_ = false;
    return false;
  }
  int size = 4096;
  ::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  static char fill[4096];
  while (::send(sv[0], fill, sizeof fill, MSG_DONTWAIT) > 0) {
  }
  char buf[16];
  recv(sv[0], buf, sizeof buf, 1);  // nothing to read: the peer sent nothing
  send(sv[0], fill, sizeof fill, 2);  // no room: the peer reads nothing
  bool eagain = true;
  for (const auto& g : run()) eagain = eagain && g.res == -EAGAIN;
  ::close(sv[0]);
  ::close(sv[1]);
  if (!eagain || !open_) {  // run closes the ring when a request was parked
    error = "io_uring: non-blocking socket requests do not complete at once on this kernel";
    if (open_) io_uring_queue_exit(&ring_);
    open_ = false;
    closed_why_.clear();
    return false;
  }
  results_.reserve(entries);
  return true;
}

io_uring_sqe* UringBatch::next(std::uint64_t tag) {
  if (!open_) return nullptr;
  io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
  if (!sqe) return nullptr;
  tags_.push_back(tag);
  io_uring_sqe_set_data64(sqe, tag);
  return sqe;
}

bool UringBatch::recv(int fd, char* buf, std::size_t len, std::uint64_t tag, int flags) {
  io_uring_sqe* sqe = next(tag);
  if (!sqe) return false;
  io_uring_prep_recv(sqe, fd, buf, len, flags);
  return true;
}

bool UringBatch::send(int fd, const char* buf, std::size_t len, std::uint64_t tag) {
  io_uring_sqe* sqe = next(tag);
  if (!sqe) return false;
  io_uring_prep_send(sqe, fd, buf, len, MSG_DONTWAIT | MSG_NOSIGNAL);
  return true;
}

const std::vector<UringBatch::Result>& UringBatch::run() {
  results_.clear();
  const std::size_t count = tags_.size();
  if (count == 0) return results_;
  std::size_t submitted = 0;
  int busy = 0;
  while (submitted < count) {
    int r = io_uring_submit(&ring_);
    if (r == -EINTR || r == -EAGAIN || r == -EBUSY) {
      if (r != -EINTR && ++busy > 100) break;
      continue;
    }
    if (r <= 0) break;
    submitted += std::size_t(r);
  }
  bool parked = false;
  const bool reaped = take_completions(submitted, parked);
  if (submitted < count || !reaped || parked) {
    // The kernel took no more requests (out of memory), or it parked one that it should have
    // answered at once. What is still in the ring cannot be withdrawn, so the ring goes, and with
    // it what it still held; those calls are the caller's to make (-ECANCELED), and so is every
    // call from now on.
    closed_why_ = parked ? "io_uring held a non-blocking socket call until its socket was ready"
                         : "io_uring took no more socket calls";
    io_uring_queue_exit(&ring_);
    open_ = false;
    std::vector<std::uint64_t> answered;
    answered.reserve(results_.size());
    for (const auto& r : results_) answered.push_back(r.tag);
    std::sort(answered.begin(), answered.end());
    for (std::uint64_t tag : tags_)
      if (!std::binary_search(answered.begin(), answered.end(), tag)) results_.push_back({tag, -ECANCELED});
  }
  tags_.clear();
  return results_;
}

// Takes the completions of the `count` requests submitted. A request that the kernel parked
// instead of answering would hold the thread until its socket is ready: once the completions stop
// coming, every request still in the ring is cancelled (it completes with -ECANCELED, or with what
// it did meanwhile) and `parked` says so. False when the ring fails.
bool UringBatch::take_completions(std::size_t count, bool& parked) {
  while (count > 0) {
    io_uring_cqe* cqe = nullptr;
    __kernel_timespec wait{0, kParkedAfterNs};
    int r = io_uring_peek_cqe(&ring_, &cqe);
    if (r != 0) r = parked ? io_uring_wait_cqe(&ring_, &cqe) : io_uring_wait_cqe_timeout(&ring_, &cqe, &wait);
    if (r == -EINTR) continue;
    if (r == -ETIME) {
      io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
      if (!sqe) return false;
      io_uring_prep_cancel64(sqe, 0, IORING_ASYNC_CANCEL_ALL | IORING_ASYNC_CANCEL_ANY);
      io_uring_sqe_set_data64(sqe, kCancelTag);
      if (io_uring_submit(&ring_) != 1) return false;
      parked = true;
      continue;
    }
    if (r < 0) return false;
    if (cqe->user_data != kCancelTag) {
      results_.push_back({cqe->user_data, long(cqe->res)});
      --count;
    }
    io_uring_cqe_seen(&ring_, cqe);
  }
  return true;
}

}  // namespace zestrel::relay
