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
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) read_more();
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
      if (n > 0) {
        on_bytes(buf, static_cast<std::size_t>(n));
        if (dead()) return;
        // Edge-triggered: a short read emptied the socket, and new bytes bring a new event. A
        // full one may have left more, which waits for the next turn: one read a socket a turn.
        if (static_cast<std::size_t>(n) == cap) {
          loop_.again(this);
          return;
        }
        // The peer's end of stream that came in the same edge as these bytes (a phone that says
        // a last word and loses its network) brings no new event: it is read now.
        if (peer_done_) continue;
        return;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      terminate();  // end of stream or an error
      return;
    }
  }

  void write_out() override {
    if (dead()) return;
    std::size_t sent = 0;
    for (;;) {
      if (wpos_ == wbuf_.size()) {
        batch_sent();
        if (!queued()) break;
        if (sent >= kWriteBudget) {
          // This socket has had its share of the turn: the rest goes in the next one.
          if (writable_) loop_.again(this);
          return;
        }
        fill_batch();
      }
      if (!writable_) return;
      ssize_t n = ::send(fd_, wbuf_.data() + wpos_, wbuf_.size() - wpos_, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          writable_ = false;
          return;
        }
        terminate();
        return;
      }
      wpos_ += static_cast<std::size_t>(n);
      sent += static_cast<std::size_t>(n);
      if (wpos_ < wbuf_.size()) {
        // The socket's buffer is full: wait for it to drain.
        writable_ = false;
        return;
      }
    }
    drained();
  }

  bool write_idle() const override { return writable_ && wpos_ == wbuf_.size(); }

  void shut_send() override { ::shutdown(fd_, SHUT_WR); }

  void close_transport() override {
    ::close(fd_);
    fd_ = -1;
  }

  int fd_;
  bool writable_ = true;
  bool peer_done_ = false;  // the peer closed or failed: read to the end of the stream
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
