// The plain TCP transport of a WebSocket: a non-blocking socket in the connections' epoll set.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "net/connection.hpp"

namespace zestrel::relay {

namespace {

// One socket's share of a turn: one read of the scratch buffer, and this much written. A socket
// with more to do goes on in the next turn, after the other sockets, timers and HTTP requests.
constexpr std::size_t kWriteBudget = 64 * 1024;

class PlainConn final : public Connection {
 public:
  PlainConn(Connections& loop, int fd, ConnTicket ticket) : Connection(loop, std::move(ticket)), fd_(fd) {}

  ~PlainConn() override {
    if (fd_ >= 0) ::close(fd_);
  }

  void on_event(std::uint32_t events) override {
    if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) peer_done_ = true;
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
      // With io_uring the read joins the turn's batch and its bytes come back in on_received.
      if (muted_ || dead() || !loop_.queue_recv(this, fd_)) read_more();
    }
    if (!dead() && (events & EPOLLOUT) && !writable_) {
      writable_ = true;
      loop_.mark_dirty(this);
    }
  }

 private:
  void read_more() override {
    // A flooding socket is not read until its close frame is out; the kernel holds its bytes.
    if (muted_ || dead()) return;
    char* buf = loop_.scratch();
    const std::size_t cap = loop_.scratch_size();
    for (;;) {
      ssize_t n = ::recv(fd_, buf, cap, 0);
      if (!took(buf, n < 0 ? -errno : n, cap)) return;
    }
  }

  void on_received(char* buf, long n, std::size_t cap) override {
    if (muted_ || dead()) return;
    // A receive the batch could not make is made here.
    if (n == -ECANCELED) {
      read_more();
      return;
    }
    if (n > 0 && static_cast<std::size_t>(n) == cap) {
      // The batch's share is smaller than a turn's read: a socket that filled it (a bulk sender)
      // reads on here, once, as it would have read in one go without the batch.
      on_bytes(buf, static_cast<std::size_t>(n));
      read_more();
      return;
    }
    if (took(buf, n, cap)) read_more();
  }

  // Handles what one receive returned; true when the socket is to be read again at once.
  bool took(char* buf, long n, std::size_t cap) {
    if (n > 0) {
      on_bytes(buf, static_cast<std::size_t>(n));
      if (dead()) return false;
      // Edge-triggered: a short read emptied the socket, and new bytes bring a new event. A
      // full one may have left more, which waits for the next turn: one read a socket a turn.
      if (static_cast<std::size_t>(n) == cap) {
        loop_.again(this);
        return false;
      }
      // The peer's end of stream that came in the same edge as these bytes (a phone that says
      // a last word and loses its network) brings no new event: it is read now.
      return peer_done_;
    }
    if (n == -EINTR) return true;
    if (n == -EAGAIN || n == -EWOULDBLOCK) return false;
    terminate();  // end of stream or an error
    return false;
  }

  void write_out() override {
    if (dead() || sending_) return;
    used_ = 0;
    write_on();
  }

  // Writes batch after batch until the socket is full, the queue empty or the turn's share used;
  // with io_uring a send joins the settle's round and the writing goes on in on_sent.
  void write_on() {
    for (;;) {
      if (wpos_ == wbuf_.size()) {
        batch_sent();
        if (!queued()) break;
        if (used_ >= kWriteBudget) {
          // This socket has had its share of the turn: the rest goes in the next one.
          if (writable_) loop_.again(this);
          return;
        }
        fill_batch();
      }
      if (!writable_) return;
      const char* p = wbuf_.data() + wpos_;
      const std::size_t len = wbuf_.size() - wpos_;
      if (loop_.queue_send(this, fd_, p, len)) {
        sending_ = true;
        return;
      }
      ssize_t n = ::send(fd_, p, len, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (!sent(n < 0 ? -errno : n)) return;
    }
    drained();
  }

  void on_sent(long n) override {
    sending_ = false;
    if (close_later_) {
      close_transport();
      return;
    }
    if (dead()) return;
    if (n == -ECANCELED) {
      write_on();  // the batch could not make it: made directly
      return;
    }
    if (sent(n)) write_on();
  }

  // Takes what one send returned; true when writing may go on.
  bool sent(long n) {
    if (n < 0) {
      if (n == -EINTR) return true;
      if (n == -EAGAIN || n == -EWOULDBLOCK) {
        writable_ = false;
        return false;
      }
      terminate();
      return false;
    }
    wpos_ += static_cast<std::size_t>(n);
    used_ += static_cast<std::size_t>(n);
    if (wpos_ < wbuf_.size()) {
      // The socket's buffer is full: wait for it to drain.
      writable_ = false;
      return false;
    }
    return true;
  }

  bool write_idle() const override { return writable_ && !sending_ && wpos_ == wbuf_.size(); }

  void shut_send() override { ::shutdown(fd_, SHUT_WR); }

  void close_transport() override {
    // A send queued in this settle's round still names the socket: it closes once that is made.
    // Shut now, so that the send fails instead of carrying the cleared batch.
    if (sending_) {
      ::shutdown(fd_, SHUT_RDWR);
      close_later_ = true;
      return;
    }
    close_later_ = false;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_;
  bool writable_ = true;
  bool peer_done_ = false;  // the peer closed or failed: read to the end of the stream
  bool sending_ = false;    // a send waits in the settle's round
  bool close_later_ = false;
  std::size_t used_ = 0;    // bytes written in this turn
};

}  // namespace

void Connections::adopt_plain(int fd, ConnTicket ticket, Role role, bool room, std::optional<ResumeRequest> resume,
                              std::string_view answer, std::string_view early) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    ::close(fd);
    return;
  }
  now_ = Clock::now();  // the new socket's idle time starts now, not at the last turn
  auto conn = std::make_shared<PlainConn>(*this, fd, std::move(ticket));
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
  ev.data.ptr = static_cast<Connection*>(conn.get());
  if (::epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev) < 0) return;  // the connection closes its socket
  add(conn);
  conn->open(role, room, std::move(resume), answer, early);
}

}  // namespace zestrel::relay
