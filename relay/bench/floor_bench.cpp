// floor-bench: what a loopback receive and send costs on this machine, without the relay.
//
// A forwarder child process takes bytes from "phone" sockets and writes them to the "desktop"
// socket each phone belongs to, shaped like the relay's plain-socket loop (one edge-triggered epoll
// set, one recv per ready socket a turn, then one send per socket that got something), and knowing
// nothing else: no framing, no JSON, no sessions. The parent drives it as relay-bench drives the
// relay (phones sending 64-byte records at a fixed rate, spread over 0.5 ms ticks, desktops timing
// them) and prints the forwarder's CPU per forwarded message, its wake-ups and the latency. This is
// the floor the relay's forwarding cost is compared with.
//
// --io epoll: recv and send are one system call each; --io uring: the turn's receives leave in one
// io_uring submission and its sends in another (non-blocking requests that complete inline), the
// batching the relay's `--io uring` does; --io uring-ms: no epoll at all, every phone socket has one
// multishot receive armed on a ring of provided buffers, and the loop only waits for completions
// (what a relay built around io_uring alone could reach); --io uring-ms-efd: the same, but the loop
// sleeps in epoll on the ring's eventfd, as a loop that also serves other descriptors would.
#include <liburing.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "measure.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kRecord = 64;

struct Options {
  int desktops = 417;
  int phones = 2;
  double hz = 60;
  double warmup_s = 3;
  double duration_s = 10;
  std::string io = "epoll";
  std::string label;
};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "floor-bench: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(2);
}

uint64_t now_us() {
  return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count());
}

void set_nonblock(int fd) {
  int fl = fcntl(fd, F_GETFL, 0);
  if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0) die("fcntl");
}

// ---- the forwarder ------------------------------------------------------------------------------

struct Sock {
  int fd = -1;
  bool phone = false;
  int desktop = -1;        // a phone's desktop (index into socks)
  bool dirty = false;
  std::string out;         // a desktop's bytes waiting to leave
};

class Forwarder {
 public:
  Forwarder(int listener, const Options& o) : o_(o) {
    const int total = o.desktops * (1 + o.phones);
    socks_.resize(std::size_t(total));
    // Each connection names itself first: 'D' or 'P', then its desktop's number (4 bytes).
    for (int i = 0; i < total; ++i) {
      int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) die("accept");
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      char hello[5];
      if (recv(fd, hello, sizeof hello, MSG_WAITALL) != 5) die("hello");
      uint32_t d;
      std::memcpy(&d, hello + 1, 4);
      Sock& s = socks_[std::size_t(i)];
      s.fd = fd;
      s.phone = hello[0] == 'P';
      s.desktop = int(d);
      set_nonblock(fd);
    }
    // A phone names its desktop by number: point it at that desktop's place.
    std::vector<int> place(std::size_t(o.desktops), -1);
    for (int i = 0; i < total; ++i)
      if (!socks_[std::size_t(i)].phone) place[std::size_t(socks_[std::size_t(i)].desktop)] = i;
    for (auto& s : socks_)
      if (s.phone) s.desktop = place[std::size_t(s.desktop)];
    ep_ = epoll_create1(EPOLL_CLOEXEC);
    for (auto& s : socks_) {
      epoll_event ev{};
      ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
      ev.data.ptr = &s;
      epoll_ctl(ep_, EPOLL_CTL_ADD, s.fd, &ev);
    }
    if (o.io == "uring") {
      io_uring_params p{};
      p.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_COOP_TASKRUN;
      if (io_uring_queue_init_params(1024, &ring_, &p) < 0) die("io_uring_queue_init");
    }
  }

  void run() {
    if (o_.io == "uring-ms" || o_.io == "uring-ms-efd") {
      run_multishot();
      return;
    }
    std::vector<epoll_event> evs(512);
    std::vector<char> buf(512 * kSlice);
    std::vector<Sock*> ready, dirty;
    int open = int(socks_.size());
    while (open > 0) {
      int n = epoll_wait(ep_, evs.data(), int(evs.size()), -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) die("epoll_wait");
      ready.clear();
      for (int i = 0; i < n; ++i) {
        auto* s = static_cast<Sock*>(evs[std::size_t(i)].data.ptr);
        if (s->fd >= 0 && (evs[std::size_t(i)].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) ready.push_back(s);
      }
      // One read a socket a turn.
      std::vector<long> got(ready.size());
      if (o_.io == "uring") {
        for (std::size_t i = 0; i < ready.size(); ++i) {
          io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
          io_uring_prep_recv(sqe, ready[i]->fd, buf.data() + i * kSlice, kSlice, MSG_DONTWAIT);
          sqe->user_data = i;
        }
        reap(ready.size(), got);
      } else {
        for (std::size_t i = 0; i < ready.size(); ++i) {
          ssize_t r = recv(ready[i]->fd, buf.data() + i * kSlice, kSlice, 0);
          got[i] = r < 0 ? -errno : r;
        }
      }
      for (std::size_t i = 0; i < ready.size(); ++i) {
        Sock* s = ready[i];
        if (got[i] == -EAGAIN) continue;
        if (got[i] <= 0) {
          close(s->fd);
          s->fd = -1;
          --open;
          continue;
        }
        if (!s->phone || s->desktop < 0) continue;  // desktops send nothing
        Sock& d = socks_[std::size_t(s->desktop)];
        if (d.fd < 0) continue;
        d.out.append(buf.data() + i * kSlice, std::size_t(got[i]));
        if (!d.dirty) {
          d.dirty = true;
          dirty.push_back(&d);
        }
      }
      // Then one send a socket that got something.
      std::vector<long> sent(dirty.size());
      if (o_.io == "uring") {
        for (std::size_t i = 0; i < dirty.size(); ++i) {
          io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
          io_uring_prep_send(sqe, dirty[i]->fd, dirty[i]->out.data(), dirty[i]->out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
          sqe->user_data = i;
        }
        reap(dirty.size(), sent);
      } else {
        for (std::size_t i = 0; i < dirty.size(); ++i) {
          ssize_t r = send(dirty[i]->fd, dirty[i]->out.data(), dirty[i]->out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
          sent[i] = r < 0 ? -errno : r;
        }
      }
      for (std::size_t i = 0; i < dirty.size(); ++i) {
        dirty[i]->dirty = false;
        if (sent[i] > 0) dirty[i]->out.erase(0, std::size_t(sent[i]));
        // A desktop that cannot take more just keeps its bytes: the generator stays far below that.
      }
      dirty.clear();
    }
  }

 private:
  static constexpr std::size_t kSlice = 16 * 1024;
  static constexpr unsigned kBufs = 4096, kBufSize = 2048;
  static constexpr std::uint64_t kSendTag = 1ull << 62;

  void arm_recv(std::size_t i) {
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    if (!sqe) {
      io_uring_submit(&ring_);
      sqe = io_uring_get_sqe(&ring_);
    }
    io_uring_prep_recv_multishot(sqe, socks_[i].fd, nullptr, 0, 0);
    sqe->flags |= IOSQE_BUFFER_SELECT;
    sqe->buf_group = 0;
    sqe->user_data = i;
  }

  void run_multishot() {
    io_uring_queue_exit(&ring_);
    io_uring_params p{};
    p.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN | IORING_SETUP_CQSIZE;
    p.cq_entries = 16384;
    if (io_uring_queue_init_params(4096, &ring_, &p) < 0) die("io_uring_queue_init");
    void* mem = nullptr;
    if (posix_memalign(&mem, 4096, kBufs * sizeof(io_uring_buf)) != 0) die("posix_memalign");
    auto* br = static_cast<io_uring_buf_ring*>(mem);
    io_uring_buf_ring_init(br);
    io_uring_buf_reg reg{};
    reg.ring_addr = reinterpret_cast<std::uint64_t>(br);
    reg.ring_entries = kBufs;
    reg.bgid = 0;
    if (io_uring_register_buf_ring(&ring_, &reg, 0) < 0) die("io_uring_register_buf_ring");
    std::vector<char> bufs(std::size_t(kBufs) * kBufSize);
    for (unsigned b = 0; b < kBufs; ++b)
      io_uring_buf_ring_add(br, bufs.data() + std::size_t(b) * kBufSize, kBufSize, std::uint16_t(b), io_uring_buf_ring_mask(kBufs), int(b));
    io_uring_buf_ring_advance(br, int(kBufs));
    for (std::size_t i = 0; i < socks_.size(); ++i)
      if (socks_[i].phone) arm_recv(i);
    std::vector<char> sending(socks_.size(), 0);
    std::vector<Sock*> dirty;
    const bool efd_mode = o_.io == "uring-ms-efd";
    int efd = -1, ep2 = -1;
    if (efd_mode) {
      efd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
      if (io_uring_register_eventfd(&ring_, efd) < 0) die("register_eventfd");
      ep2 = epoll_create1(EPOLL_CLOEXEC);
      epoll_event ev{};
      ev.events = EPOLLIN | EPOLLET;
      epoll_ctl(ep2, EPOLL_CTL_ADD, efd, &ev);
    }
    for (;;) {
      if (efd_mode) {
        // As the relay would: sleep in epoll on the ring's eventfd, then run what is due.
        io_uring_submit(&ring_);
        if (io_uring_cq_ready(&ring_) == 0) {
          epoll_event ev;
          epoll_wait(ep2, &ev, 1, -1);
        }
        std::uint64_t cnt;
        if (read(efd, &cnt, sizeof cnt) < 0) {
        }
        __kernel_timespec none{0, 0};
        io_uring_cqe* c0;
        io_uring_wait_cqes(&ring_, &c0, 1024, &none, nullptr);
      } else
      // Sends of the last round leave with this submission; then wait for anything to complete.
      if (io_uring_submit_and_wait(&ring_, 1) < 0 && errno != EINTR) die("io_uring_submit_and_wait");
      io_uring_cqe* cqe;
      unsigned head, seen = 0;
      int recycled = 0;
      io_uring_for_each_cqe(&ring_, head, cqe) {
        ++seen;
        if (cqe->user_data & kSendTag) {
          std::size_t d = std::size_t(cqe->user_data & ~kSendTag);
          sending[d] = 0;
          if (cqe->res > 0) socks_[d].out.erase(0, std::size_t(cqe->res));
          if (!socks_[d].out.empty() && !socks_[d].dirty) {
            socks_[d].dirty = true;
            dirty.push_back(&socks_[d]);
          }
          continue;
        }
        std::size_t i = std::size_t(cqe->user_data);
        if (cqe->res > 0 && (cqe->flags & IORING_CQE_F_BUFFER)) {
          unsigned b = cqe->flags >> IORING_CQE_BUFFER_SHIFT;
          Sock& d = socks_[std::size_t(socks_[i].desktop)];
          d.out.append(bufs.data() + std::size_t(b) * kBufSize, std::size_t(cqe->res));
          if (!d.dirty) {
            d.dirty = true;
            dirty.push_back(&d);
          }
          io_uring_buf_ring_add(br, bufs.data() + std::size_t(b) * kBufSize, kBufSize, std::uint16_t(b), io_uring_buf_ring_mask(kBufs), recycled++);
        }
        if (cqe->res == 0) continue;  // end of stream: the parent is done
        if (!(cqe->flags & IORING_CQE_F_MORE)) arm_recv(i);  // out of buffers, or the kernel ended it
      }
      io_uring_buf_ring_advance(br, recycled);
      io_uring_cq_advance(&ring_, seen);
      for (Sock* d : dirty) {
        d->dirty = false;
        std::size_t idx = std::size_t(d - socks_.data());
        if (sending[idx] || d->out.empty()) continue;
        io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
        if (!sqe) {
          io_uring_submit(&ring_);
          sqe = io_uring_get_sqe(&ring_);
        }
        io_uring_prep_send(sqe, d->fd, d->out.data(), d->out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        sqe->user_data = kSendTag | idx;
        sending[idx] = 1;
      }
      dirty.clear();
    }
  }

  // Submits what is queued and takes exactly `count` completions (all inline: the requests are
  // non-blocking), each one's result into results[user_data].
  void reap(std::size_t count, std::vector<long>& results) {
    if (count == 0) return;
    if (io_uring_submit_and_wait(&ring_, unsigned(count)) < 0) die("io_uring_submit_and_wait");
    std::size_t seen = 0;
    while (seen < count) {
      io_uring_cqe* cqe;
      if (io_uring_wait_cqe(&ring_, &cqe) < 0) die("io_uring_wait_cqe");
      results[std::size_t(cqe->user_data)] = cqe->res;
      io_uring_cqe_seen(&ring_, cqe);
      ++seen;
    }
  }

  Options o_;
  std::vector<Sock> socks_;
  int ep_ = -1;
  io_uring ring_{};
};

// ---- the generator ------------------------------------------------------------------------------

struct Conn {
  int fd = -1;
  std::string pending;  // a phone's bytes the socket did not take
  std::string rbuf;     // a desktop's partial record
};

int connect_to(int port, char role, uint32_t desktop) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) die("socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) die("connect");
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  char hello[5] = {role};
  std::memcpy(hello + 1, &desktop, 4);
  if (send(fd, hello, sizeof hello, 0) != 5) die("send hello");
  set_nonblock(fd);
  return fd;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "floor-bench: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--desktops") o.desktops = std::stoi(next());
    else if (a == "--phones") o.phones = std::stoi(next());
    else if (a == "--hz") o.hz = std::stod(next());
    else if (a == "--warmup") o.warmup_s = std::stod(next());
    else if (a == "--duration") o.duration_s = std::stod(next());
    else if (a == "--io") o.io = next();
    else if (a == "--label") o.label = next();
    else {
      std::fprintf(stderr, "usage: floor-bench [--desktops N] [--phones M] [--hz R] [--warmup S] [--duration S] [--io epoll|uring|uring-ms|uring-ms-efd] [--label NAME]\n");
      std::exit(2);
    }
  }
  if (o.io != "epoll" && o.io != "uring" && o.io != "uring-ms" && o.io != "uring-ms-efd") {
    std::fprintf(stderr, "floor-bench: --io is epoll, uring, uring-ms or uring-ms-efd\n");
    std::exit(2);
  }
  if (o.label.empty()) o.label = "floor, " + o.io;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (lfd < 0 || bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || listen(lfd, 4096) < 0 ||
      getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len) < 0)
    die("listen");
  const int port = ntohs(a.sin_port);

  pid_t child = fork();
  if (child < 0) die("fork");
  if (child == 0) {
    Forwarder f(lfd, o);
    close(lfd);
    f.run();
    _exit(0);
  }
  close(lfd);

  std::vector<Conn> desktops(std::size_t(o.desktops)), phones;
  for (int d = 0; d < o.desktops; ++d) desktops[std::size_t(d)].fd = connect_to(port, 'D', uint32_t(d));
  for (int d = 0; d < o.desktops; ++d)
    for (int p = 0; p < o.phones; ++p) phones.push_back(Conn{connect_to(port, 'P', uint32_t(d)), {}, {}});

  int ep = epoll_create1(EPOLL_CLOEXEC);
  int tfd = bench::tick_timer();
  if (ep < 0 || tfd < 0) die("epoll/timerfd");
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = nullptr;
  epoll_ctl(ep, EPOLL_CTL_ADD, tfd, &ev);
  for (auto& d : desktops) {
    ev.events = EPOLLIN | EPOLLET;
    ev.data.ptr = &d;
    epoll_ctl(ep, EPOLL_CTL_ADD, d.fd, &ev);
  }

  bench::Histogram hist;
  const auto start = Clock::now();
  const auto measure_from = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.warmup_s));
  const auto stop_at = measure_from + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.duration_s));
  bool measuring = false;
  uint64_t sent = 0, received = 0, offered = 0, cursor = 0;
  double cpu0 = 0;
  long long wake0 = 0;
  std::vector<epoll_event> evs(512);
  std::vector<char> rtmp(64 * 1024);
  char rec[kRecord] = {};
  for (;;) {
    const auto now = Clock::now();
    if (!measuring && now >= measure_from) {
      measuring = true;
      cpu0 = bench::process_cpu_s(child);
      wake0 = bench::process_wakeups(child);
    }
    if (now >= stop_at) break;
    int n = epoll_wait(ep, evs.data(), int(evs.size()), 100);
    for (int i = 0; i < n; ++i) {
      auto* c = static_cast<Conn*>(evs[std::size_t(i)].data.ptr);
      if (!c) {
        uint64_t exp;
        if (read(tfd, &exp, sizeof exp) < 0) continue;
        // Spread evenly: by time t, phones × hz × t records are due; they go out round-robin, and
        // a generator that fell behind drops the backlog beyond one period instead of bursting.
        double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        auto due = uint64_t(elapsed * o.hz * double(phones.size()));
        if (due > sent + phones.size()) sent = due - phones.size();
        while (sent < due) {
          Conn& p = phones[cursor];
          cursor = (cursor + 1) % phones.size();
          uint64_t ts = now_us();
          std::memcpy(rec, &ts, sizeof ts);
          if (p.pending.empty()) {
            ssize_t w = send(p.fd, rec, kRecord, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (w < 0) w = 0;
            if (std::size_t(w) < kRecord) p.pending.append(rec + w, kRecord - std::size_t(w));
          } else {
            p.pending.append(rec, kRecord);
            ssize_t w = send(p.fd, p.pending.data(), p.pending.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (w > 0) p.pending.erase(0, std::size_t(w));
          }
          ++sent;
          if (measuring) ++offered;
        }
        continue;
      }
      for (;;) {
        ssize_t r = recv(c->fd, rtmp.data(), rtmp.size(), 0);
        if (r <= 0) break;
        c->rbuf.append(rtmp.data(), std::size_t(r));
        std::size_t off = 0;
        const uint64_t t = now_us();
        for (; off + kRecord <= c->rbuf.size(); off += kRecord) {
          uint64_t ts;
          std::memcpy(&ts, c->rbuf.data() + off, sizeof ts);
          if (measuring) {
            hist.add(double(t - std::min(ts, t)) / 1000.0);
            ++received;
          }
        }
        c->rbuf.erase(0, off);
        if (std::size_t(r) < rtmp.size()) break;
      }
    }
  }
  const double cpu = bench::process_cpu_s(child) - cpu0;
  const long long wakes = bench::process_wakeups(child) - wake0;
  for (auto& p : phones) close(p.fd);
  for (auto& d : desktops) close(d.fd);
  // A socket whose last bytes and end came in one edge is not read again: the forwarder is told.
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  const double secs = o.duration_s;
  std::printf(
      "{\"label\":\"%s\",\"desktops\":%d,\"phones\":%d,\"hz\":%.1f,\"offered_per_s\":%.0f,\"forwarded_per_s\":%.0f,"
      "\"p50_ms\":%.3f,\"p99_ms\":%.3f,\"server_cpu_cores\":%.3f,\"server_cpu_us_per_msg\":%.2f,\"server_wakeups_per_msg\":%.3f}\n",
      o.label.c_str(), o.desktops, o.phones, o.hz, double(offered) / secs, double(received) / secs, hist.quantile(0.5),
      hist.quantile(0.99), cpu / secs, received ? cpu * 1e6 / double(received) : 0.0,
      received ? double(wakes) / double(received) : 0.0);
  return 0;
}
