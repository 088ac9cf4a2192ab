#pragma once
// WebSocket connections on plain TCP sockets, after their upgrade.
//
// These carry the phones' pointer stream, so their path is kept short: the sockets sit in an
// epoll set of their own (edge-triggered, registered once), which the io_context watches as one
// descriptor. One turn takes every ready socket, reads what each holds with one recv, hands the
// messages to the hub, and only then writes: everything queued for a socket during the turn
// leaves in one send. A socket gets one read and a bounded amount of writing a turn; one with
// more to do goes on in a turn posted behind everything else that is ready, so that no socket
// can hold the thread. Timers and the hub stay on the io_context's thread, so nothing is locked.
#include <sys/epoll.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "link.hpp"
#include "relay.hpp"

namespace zestrel::relay {

class Server;
class ConnTicket;
class PlainConn;

class PlainSockets {
 public:
  PlainSockets(boost::asio::io_context& io, Server& srv);
  ~PlainSockets();
  PlainSockets(const PlainSockets&) = delete;
  PlainSockets& operator=(const PlainSockets&) = delete;

  bool start(std::string& error);
  // Takes over an upgraded socket: sends `answer` (the handshake's response) and then serves
  // the WebSocket. `early` holds bytes the client sent right after its request.
  void adopt(int fd, ConnTicket ticket, Role role, bool room, std::optional<ResumeRequest> resume,
             std::string answer, std::string_view early);

  // For the connections.
  Server& server() { return srv_; }
  boost::asio::io_context& io() { return io_; }
  std::chrono::steady_clock::time_point now() const { return now_; }
  void mark_dirty(PlainConn* c);
  // The socket used up its share of this turn: it goes on in the next one.
  void again(PlainConn* c);
  void retire(PlainConn* c);
  char* scratch() { return scratch_.data(); }
  std::size_t scratch_size() const { return scratch_.size(); }

 private:
  void arm();
  void on_ready();
  void settle();
  void schedule_settle();
  void arm_sweep();
  void sweep();

  boost::asio::io_context& io_;
  Server& srv_;
  int epfd_ = -1;
  std::optional<boost::asio::posix::stream_descriptor> watch_;
  boost::asio::steady_timer sweep_timer_;
  std::chrono::steady_clock::time_point now_;
  std::unordered_map<PlainConn*, std::shared_ptr<PlainConn>> conns_;
  std::vector<PlainConn*> dirty_, sweep_list_;
  std::vector<std::shared_ptr<PlainConn>> graveyard_, again_, again_turn_;
  std::vector<epoll_event> events_;
  std::vector<char> scratch_;
  bool in_turn_ = false, settle_posted_ = false, again_posted_ = false;
};

}  // namespace zestrel::relay
