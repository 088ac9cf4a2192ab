#pragma once
// WebSocket connections after their upgrade, over plain TCP or TLS.
//
// One `Connection` holds what every socket needs: the framing of what it reads, the frame rate,
// the write queue with its limits and move merging, the pong, the close (with its delay, last
// frame and close wait), the idle ping and cut-off, and the deadline the hub sets. A transport
// under it only moves bytes: `PlainConn` with non-blocking send/recv on a socket in the epoll
// set below, `TlsConn` with asynchronous reads and writes on a TLS stream.
//
// Plain sockets carry the phones' pointer stream, so their path is kept short: they sit in an
// epoll set of their own (edge-triggered, registered once), which the io_context watches as one
// descriptor. One turn takes every ready socket, reads what each holds with one recv, hands the
// messages to the hub, and only then writes: everything queued for a socket during the turn
// leaves in one send. A socket gets one read and a bounded amount of writing a turn; one with
// more to do goes on in a turn posted behind everything else that is ready, so that no socket
// can hold the thread. A TLS socket's read is a turn of its own in the same sense: what it
// queues anywhere is written when the read's messages are handled. Timers and the hub stay on
// the io_context's thread, so nothing is locked.
#include <sys/epoll.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/deadline.hpp"
#include "core/link.hpp"
#include "core/rate_limit.hpp"
#include "core/relay.hpp"
#include "net/server.hpp"
#include "net/uring_batch.hpp"
#include "net/ws_codec.hpp"

namespace zestrel::relay {

class Connections;
using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

class Connection : public Link, public std::enable_shared_from_this<Connection> {
 public:
  using Clock = std::chrono::steady_clock;

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool dead() const { return dead_; }

  // Queues `answer` (the handshake's response) and serves the WebSocket. `early` holds bytes the
  // client sent right after its request.
  void open(Role r, bool is_room, std::optional<ResumeRequest> rq, std::string_view answer, std::string_view early);

  // ---- Link ----
  void send(Frame text, FrameKind kind, int source) override;
  void send_copy(std::string_view text, FrameKind kind, int source) override;
  void close(Frame last, std::chrono::milliseconds delay) override;
  void close_try_later() override;
  void set_deadline(std::chrono::milliseconds after) override;
  void clear_deadline() override { deadline_.clear(); }
  const std::string& client_key() const override { return ticket_.key(); }

  // ---- from the loop ----
  // Readiness from the epoll set (plain sockets only).
  virtual void on_event(std::uint32_t events) { (void)events; }
  // What a batched receive or send returned (plain sockets only): bytes, or a negative errno.
  virtual void on_received(char* buf, long n, std::size_t cap) { (void)buf, (void)n, (void)cap; }
  virtual void on_sent(long n) { (void)n; }
  // Writes what is queued, as far as the transport takes it.
  void flush() {
    dirty_ = false;
    write_out();
  }
  // Ping a quiet peer; drop a silent one; give up on a close that takes too long.
  void check_idle(Clock::time_point now, Clock::duration idle);
  // The socket is gone: close it, tell the hub, and let the loop free this connection.
  void terminate();
  // Its turn in the next round, after the socket used up its share of one: read on (unless it
  // is muted) and write what waits.
  void resume();

 protected:
  Connection(Connections& loop, ConnTicket ticket);

  // ---- the transport ----
  // Reads what the transport holds (once a turn), unless the connection is muted.
  virtual void read_more() = 0;
  // Writes queued frames: takes batches with `fill_batch`, reports each one out with
  // `batch_sent`, and calls `drained` once nothing waits.
  virtual void write_out() = 0;
  // Nothing is being written: a write started now would leave at once.
  virtual bool write_idle() const = 0;
  // Ends this side of the stream (the close handshake is done).
  virtual void shut_send() = 0;
  virtual void close_transport() = 0;

  // ---- for the transports ----
  // Bytes read from the peer.
  void on_bytes(char* p, std::size_t n);
  bool queued() const { return !q_.empty(); }
  // Moves waiting frames, as far as one batch holds, into `wbuf_`.
  void fill_batch();
  // The batch in `wbuf_` is out.
  void batch_sent() {
    wbuf_.clear();
    wpos_ = 0;
    inflight_frames_ = inflight_bytes_ = 0;
  }
  // Everything is out. A socket whose close handshake is done ends its side of the stream and
  // waits for the peer to end its own (so that no reset can overtake the close frame).
  void drained() {
    if (linger_ && !shut_) {
      shut_ = true;
      shut_send();
    }
  }

  Connections& loop_;
  Server& srv_;
  std::string wbuf_;     // the batch being written
  std::size_t wpos_ = 0;  // how much of it is out
  bool muted_ = false;    // a flooding socket is not read

 private:
  // One queued frame: a shared frame, bytes of this socket's own in `arena_` (a forwarded
  // frame, or one already framed: the handshake answer, a ping or a close frame), or the pong
  // (its payload is kept in `pong_`, so that a later ping only replaces it).
  enum class Enc : std::uint8_t { text, raw, pong };
  struct Out {
    Frame data;
    std::size_t off, len;
    FrameKind kind;
    int source;
    Enc enc;
    std::size_t size() const { return data ? data->size() : len; }
    bool in_arena() const { return !data && enc != Enc::pong; }
  };

  bool accepting() const { return open_ && !close_requested_ && !finished_ && !close_sent_ && !dead_; }
  std::size_t parse(char* p, std::size_t n);
  bool count_frame();
  void flooded();
  void queue_pong(std::string_view payload);
  void begin_close(std::uint16_t code);
  void push_control(ws::Opcode op, std::string_view payload);
  void push_raw(std::string_view bytes);
  void push(Out o, std::string_view own = {});
  void enqueue(Out o, std::string_view own = {});
  void compact_arena();
  void finish();

  // The loop keeps the lists of sockets with frames to write and of sockets that go on in the
  // next turn; the flags keep each in them once.
  friend class Connections;
  bool dirty_ = false, again_ = false;

  ConnTicket ticket_;
  ws::FrameReader reader_;
  std::string rbuf_;
  Deadline deadline_, delay_;
  FrameRate rate_;
  std::deque<Out> q_;
  std::size_t q_bytes_ = 0;
  std::string arena_;
  std::size_t arena_live_ = 0;  // bytes of `arena_` that frames still waiting refer to
  std::size_t inflight_frames_ = 0, inflight_bytes_ = 0;
  char pong_[125];
  std::size_t pong_len_ = 0;
  Clock::time_point last_rx_, closing_since_;
  bool dead_ = false, open_ = false, close_requested_ = false, close_sent_ = false, peer_closed_ = false,
       linger_ = false, shut_ = false, finished_ = false, ping_sent_ = false, pong_waiting_ = false;
};

// Every WebSocket of the server, and the epoll set of the plain ones.
class Connections {
 public:
  using Clock = std::chrono::steady_clock;

  Connections(boost::asio::io_context& io, Server& srv);
  ~Connections();
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  bool start(std::string& error);
  // Takes over an upgraded socket: sends `answer` (the handshake's response) and then serves
  // the WebSocket. `early` holds bytes the client sent right after its request.
  void adopt_plain(int fd, ConnTicket ticket, Role role, bool room, std::optional<ResumeRequest> resume,
                   std::string_view answer, std::string_view early);
  void adopt_tls(TlsStream stream, ConnTicket ticket, Role role, bool room, std::optional<ResumeRequest> resume,
                 std::string_view answer, std::string_view early);

  // For the connections.
  Server& server() { return srv_; }
  boost::asio::io_context& io() { return io_; }
  Clock::time_point now() const { return now_; }
  void mark_dirty(Connection* c);
  // The socket used up its share of this turn: it goes on in the next one.
  void again(Connection* c);
  void retire(Connection* c);
  char* scratch() { return scratch_.data(); }
  std::size_t scratch_size() const { return scratch_.size(); }
  // With io_uring, the receives of a turn and the sends of a settle leave in one submission each:
  // a plain socket queues its call here instead of making it (false: make it yourself now).
  bool queue_recv(Connection* c, int fd);
  bool queue_send(Connection* c, int fd, const char* p, std::size_t n);
  // Runs `f` as a turn: the frames it queues are written when it is done.
  template <class F>
  void turn(F&& f) {
    if (in_turn_) {
      f();
      return;
    }
    in_turn_ = true;
    now_ = Clock::now();
    f();
    settle();
    in_turn_ = false;
  }

 private:
  void add(std::shared_ptr<Connection> c);
  void arm();
  void on_ready();
  void settle();
  void run_recvs();
  void run_sends();
  void batch_closed();
  void schedule_settle();
  void arm_sweep();
  void sweep();

  boost::asio::io_context& io_;
  Server& srv_;
  int epfd_ = -1;
  std::optional<boost::asio::posix::stream_descriptor> watch_;
  boost::asio::steady_timer sweep_timer_;
  Clock::time_point now_;
  Clock::time_point last_busy_;  // the last turn that found ready sockets
  std::unordered_map<Connection*, std::shared_ptr<Connection>> conns_;
  std::vector<Connection*> dirty_, sweep_list_;
  std::vector<std::shared_ptr<Connection>> graveyard_, again_, again_turn_;
  std::vector<epoll_event> events_;
  std::vector<char> scratch_;
  UringBatch batch_;
  std::vector<char> slices_;  // a turn's batched receives, kSlice bytes each
  std::vector<Connection*> recvs_, sends_, round_;
  std::vector<long> recv_res_, send_res_;
  bool in_turn_ = false, settle_posted_ = false, again_posted_ = false;
  bool recvs_open_ = false, sends_open_ = false, settling_ = false, batch_close_told_ = false;
};

}  // namespace zestrel::relay
