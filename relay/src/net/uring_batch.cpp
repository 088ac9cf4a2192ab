#include "net/uring_batch.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zestrel::relay {

namespace {

// Takes exactly `count` completions of what was just submitted.
bool reap(io_uring& ring, std::size_t count, std::vector<UringBatch::Result>& out) {
  while (count > 0) {
    io_uring_cqe* cqe = nullptr;
    int r = io_uring_wait_cqe(&ring, &cqe);
    if (r == -EINTR) continue;
    if (r < 0) return false;
    out.push_back({cqe->user_data, long(cqe->res)});
    io_uring_cqe_seen(&ring, cqe);
    --count;
  }
  return true;
}

}  // namespace

UringBatch::~UringBatch() {
  if (open_) io_uring_queue_exit(&ring_);
}

bool UringBatch::open(unsigned entries, std::string& error) {
  io_uring_params p{};
  p.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_COOP_TASKRUN;
  int r = io_uring_queue_init_params(entries, &ring_, &p);
  if (r == -EINVAL) {
    // A kernel older than 6.0 knows neither flag; the batch works without them.
    p = io_uring_params{};
    r = io_uring_queue_init_params(entries, &ring_, &p);
  }
  if (r < 0) {
    error = std::string("io_uring: ") + std::strerror(-r);
    return false;
  }
  open_ = true;
  // The batch waits for every request it submitted, so a request that the kernel parks until the
  // socket is ready (instead of answering -EAGAIN) would hold the thread: try both directions on a
  // socket that can do neither, and see that each answers at once.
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
  tags_.clear();
  io_uring_submit(&ring_);
  std::vector<Result> got;
  bool inline_ok = true;
  for (int i = 0; i < 2; ++i) {
    io_uring_cqe* cqe = nullptr;
    if (io_uring_peek_cqe(&ring_, &cqe) != 0) {
      inline_ok = false;
      break;
    }
    got.push_back({cqe->user_data, long(cqe->res)});
    io_uring_cqe_seen(&ring_, cqe);
  }
  // Closing both ends ends whatever is still parked.
  ::close(sv[0]);
  ::close(sv[1]);
  if (!inline_ok) reap(ring_, 2 - got.size(), got);
  bool eagain = inline_ok && got.size() == 2;
  for (auto& g : got) eagain = eagain && g.res == -EAGAIN;
  if (!eagain) {
    error = "io_uring: non-blocking socket requests do not complete at once on this kernel";
    io_uring_queue_exit(&ring_);
    open_ = false;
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

bool UringBatch::recv(int fd, char* buf, std::size_t len, std::uint64_t tag) {
  io_uring_sqe* sqe = next(tag);
  if (!sqe) return false;
  io_uring_prep_recv(sqe, fd, buf, len, MSG_DONTWAIT);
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
  std::size_t taken = 0;
  int busy = 0;
  while (taken < count) {
    int r = io_uring_submit(&ring_);
    if (r == -EINTR || r == -EAGAIN || r == -EBUSY) {
      if (r != -EINTR && ++busy > 100) break;
      continue;
    }
    if (r <= 0) break;
    if (!reap(ring_, std::size_t(r), results_)) break;
    taken += std::size_t(r);
  }
  if (taken < count) {
    // The kernel takes no more (out of memory): the rest cannot be withdrawn from the ring, so the
    // ring goes, and with it what it still held; those calls are the caller's to make
    // (-ECANCELED), and so is every call from now on.
    io_uring_queue_exit(&ring_);
    open_ = false;
    for (std::size_t i = taken; i < count; ++i) results_.push_back({tags_[i], -ECANCELED});
  }
  tags_.clear();
  return results_;
}

}  // namespace zestrel::relay
