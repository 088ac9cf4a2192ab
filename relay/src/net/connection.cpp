#include "net/connection.hpp"

#include "core/metrics.hpp"

#include <boost/asio/post.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace zestrel::relay {

namespace net = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kMaxMessage = 4096;
constexpr int kMaxEvents = 256;
constexpr std::size_t kScratch = 64 * 1024;
// A batched receive's share of the turn's buffer; a socket that fills it reads on at once.
constexpr std::size_t kSlice = 16 * 1024;
// Requests one submission can hold: a turn's receives, or a round of sends (more are made directly).
constexpr unsigned kBatchEntries = 1024;
// How long a closing socket may wait for the peer's close frame or its end of stream.
constexpr auto kCloseWait = std::chrono::seconds(5);
// At most this much goes into one write; the rest waits, where stale moves can still merge.
constexpr std::size_t kBatchFrames = 64;
constexpr std::size_t kBatchBytes = 16 * 1024;
// A pong frame at its largest: what a waiting pong counts against the write queue.
constexpr std::size_t kPongFrame = 2 + 125;

}  // namespace

// ---- Connection ------------------------------------------------------------------------------

Connection::Connection(Connections& loop, ConnTicket ticket)
    : loop_(loop),
      srv_(loop.server()),
      ticket_(std::move(ticket)),
      reader_(kMaxMessage),
      deadline_(loop.io()),
      delay_(loop.io()),
      rate_(srv_.config().msg_rate, srv_.config().msg_burst, loop.now()),
      last_rx_(loop.now()) {
  serial = srv_.next_serial();
}

void Connection::open(Role r, bool is_room, std::optional<ResumeRequest> rq, std::string_view answer,
                      std::string_view early) {
  push_raw(answer);
  if (srv_.stopping()) {
    // Closed at once, but read on for the peer's close frame.
    begin_close(ws::kCloseGoingAway);
  } else {
    open_ = true;
    srv_.open_link(*this, r, is_room, std::move(rq));
    if (!early.empty()) {
      std::string copy(early);
      on_bytes(copy.data(), copy.size());
    }
  }
  if (!dead_) read_more();
}

void Connection::send(Frame text, FrameKind kind, int source) {
  if (!accepting()) return;
  enqueue(Out{std::move(text), 0, 0, kind, source, Enc::text});
}

void Connection::send_copy(std::string_view text, FrameKind kind, int source) {
  if (!accepting()) return;
  enqueue(Out{nullptr, 0, text.size(), kind, source, Enc::text}, text);
}

void Connection::close(Frame last, std::chrono::milliseconds delay) {
  if (!accepting()) return;
  close_requested_ = true;
  clear_deadline();
  if (delay.count() > 0) {
    delay_.arm(delay, [self = shared_from_this(), last] {
      if (self->dead_ || self->close_sent_) return;
      if (last) self->enqueue(Out{last, 0, 0, FrameKind::other, 0, Enc::text});
      self->begin_close(self->srv_.stopping() ? ws::kCloseGoingAway : ws::kCloseNormal);
    });
    return;
  }
  if (last) enqueue(Out{std::move(last), 0, 0, FrameKind::other, 0, Enc::text});
  begin_close(srv_.stopping() ? ws::kCloseGoingAway : ws::kCloseNormal);
}

void Connection::close_try_later() {
  if (!accepting()) return;
  close_requested_ = true;
  clear_deadline();
  begin_close(ws::kCloseTryLater);
}

void Connection::set_deadline(std::chrono::milliseconds after) {
  deadline_.arm(after, [self = shared_from_this()] {
    if (self->dead_ || self->finished_) return;
    self->srv_.hub().on_closed(*self);
    self->close(nullptr, {});
  });
}

void Connection::check_idle(Clock::time_point now, Clock::duration idle) {
  if (dead_) return;
  if (close_sent_) {
    if (now - closing_since_ >= kCloseWait) terminate();
    return;
  }
  if (idle.count() <= 0) return;
  auto silent = now - last_rx_;
  if (silent >= idle) {
    terminate();
  } else if (silent >= idle / 2 && !ping_sent_) {
    ping_sent_ = true;
    push_control(ws::kPing, {});
  }
}

void Connection::terminate() {
  if (dead_) return;
  dead_ = true;
  close_transport();
  clear_deadline();
  delay_.clear();
  q_.clear();
  arena_.clear();
  arena_live_ = q_bytes_ = 0;
  wbuf_.clear();
  wpos_ = 0;
  finish();
  loop_.retire(this);
}

void Connection::resume() {
  if (dead_) return;
  if (!muted_) {
    if (!rbuf_.empty()) {
      // Frames left over when the socket was muted.
      std::size_t used = parse(rbuf_.data(), rbuf_.size());
      if (!dead_) rbuf_.erase(0, used);
    }
    if (!dead_ && !muted_) read_more();
  }
  if (!dead_) loop_.mark_dirty(this);
}

void Connection::on_bytes(char* p, std::size_t n) {
  last_rx_ = loop_.now();
  ping_sent_ = false;
  if (rbuf_.empty()) {
    std::size_t used = parse(p, n);
    if (!dead_ && used < n) rbuf_.assign(p + used, n - used);
  } else {
    rbuf_.append(p, n);
    std::size_t used = parse(rbuf_.data(), rbuf_.size());
    if (!dead_) rbuf_.erase(0, used);
  }
}

// Takes every whole frame off the front of [p, p+n); returns the bytes used.
std::size_t Connection::parse(char* p, std::size_t n) {
  std::size_t off = 0;
  while (!dead_ && !peer_closed_ && !muted_) {
    std::size_t used = 0;
    ws::Event ev = reader_.next(p + off, n - off, used);
    off += used;
    switch (ev.kind) {
      case ws::Event::need_more:
        return off;
      case ws::Event::fragment:
      case ws::Event::pong:
        count_frame();
        break;
      case ws::Event::message:
        if (count_frame() && ev.opcode == ws::kText && !close_requested_ && !close_sent_)
          srv_.hub().on_text(*this, ev.payload);
        break;
      case ws::Event::ping:
        if (count_frame() && !close_sent_) queue_pong(ev.payload);
        break;
      case ws::Event::close:
        peer_closed_ = true;
        finish();
        if (!close_sent_) begin_close(ev.code ? ev.code : ws::kCloseNormal);
        linger_ = true;
        loop_.mark_dirty(this);
        return off;
      case ws::Event::fail:
        // Whatever else the peer sends is not read as frames any more.
        peer_closed_ = true;
        finish();
        begin_close(ev.code);
        linger_ = true;
        loop_.mark_dirty(this);
        return n;
    }
  }
  return peer_closed_ ? n : off;
}

// Every frame counts toward the rate; false for one to drop.
bool Connection::count_frame() {
  switch (rate_.take(loop_.now())) {
    case FrameRate::pass:
      return true;
    case FrameRate::drop:
      ++metrics().rate_limited_frames;
      return false;
    case FrameRate::flood:
      ++metrics().rate_limited_frames;
      flooded();
      return false;
  }
  return false;
}

// Far beyond the allowed rate for a while: stop reading, answer once, late, and close. Once the
// close frame is out, the socket is read only for the peer's close, with a fresh allowance
// (frames the peer sent before it saw the close must not count twice). One that floods again
// meanwhile is not read any more: its side of the stream ends once the close frame is out, and
// the socket is dropped when the close wait runs out.
void Connection::flooded() {
  if (close_sent_) {
    muted_ = linger_ = true;
    loop_.mark_dirty(this);
    return;
  }
  muted_ = true;
  if (!close_requested_) srv_.hub().on_flood(*this);
}

// Answers a ping. Pongs are not queued one per ping: while one waits, a newer ping only replaces
// its payload (the answer to the latest ping is the one that counts).
void Connection::queue_pong(std::string_view payload) {
  pong_len_ = payload.size();
  std::memcpy(pong_, payload.data(), payload.size());
  if (pong_waiting_) return;
  pong_waiting_ = true;
  push(Out{nullptr, 0, kPongFrame, FrameKind::other, 0, Enc::pong});
}

// Queues the close frame behind everything queued; nothing else is sent after it.
void Connection::begin_close(std::uint16_t code) {
  if (close_sent_ || dead_) return;
  std::string f;
  ws::append_close(f, code);
  push_raw(f);
  close_sent_ = true;
  // Also reached from timers, between turns: the loop's clock may be old there.
  closing_since_ = Clock::now();
  rate_ = FrameRate(srv_.config().msg_rate, srv_.config().msg_burst, closing_since_);
  if (muted_ && !dead_) {
    // A flooding socket is read again, for the peer's close frame only.
    muted_ = false;
    loop_.again(this);
  }
}

void Connection::push_control(ws::Opcode op, std::string_view payload) {
  std::string f;
  ws::append_frame(f, op, payload);
  push_raw(f);
}

void Connection::push_raw(std::string_view bytes) {
  if (dead_ || close_sent_) return;
  push(Out{nullptr, 0, bytes.size(), FrameKind::other, 0, Enc::raw}, bytes);
}

// Queues a frame (its bytes appended to the arena when it keeps them there). Every frame counts
// against the write queue's limits, whatever its kind.
void Connection::push(Out o, std::string_view own) {
  if (o.in_arena()) {
    o.off = arena_.size();
    arena_.append(own);
    arena_live_ += own.size();
  }
  q_bytes_ += o.size();
  q_.push_back(std::move(o));
  const auto& cfg = srv_.config();
  if (q_.size() + inflight_frames_ > cfg.write_queue_frames || q_bytes_ + inflight_bytes_ > cfg.write_queue_bytes) {
    // Hopelessly behind: drop the connection rather than the frames.
    terminate();
    return;
  }
  loop_.mark_dirty(this);
}

// `own` holds the bytes of an entry that lives in `arena_` (appended here).
void Connection::enqueue(Out o, std::string_view own) {
  const auto& cfg = srv_.config();
  if (o.kind == FrameKind::move && q_.size() >= cfg.slow_queue_frames && write_idle()) {
    // Many frames in one turn, but the reader keeps up: send what waits now instead.
    write_out();
    if (dead_) return;
  }
  if (o.kind == FrameKind::move && q_.size() >= cfg.slow_queue_frames) {
    // The reader is behind: the newest position replaces an older one of the same phone.
    for (auto it = q_.begin(); it != q_.end(); ++it) {
      if (it->kind == FrameKind::move && it->source == o.source) {
        q_bytes_ -= it->size();
        if (it->in_arena()) arena_live_ -= it->len;
        q_.erase(it);
        break;
      }
    }
    compact_arena();
  }
  push(std::move(o), own);
}

void Connection::fill_batch() {
  std::size_t frames = 0, bytes = 0;
  while (!q_.empty() && frames < kBatchFrames && wbuf_.size() < kBatchBytes) {
    const Out& o = q_.front();
    if (o.enc == Enc::pong) {
      ws::append_frame(wbuf_, ws::kPong, std::string_view(pong_, pong_len_));
      pong_waiting_ = false;
    } else {
      std::string_view b = o.data ? std::string_view(*o.data) : std::string_view(arena_).substr(o.off, o.len);
      if (o.enc == Enc::raw)
        wbuf_.append(b);
      else
        ws::append_frame(wbuf_, ws::kText, b);
      if (o.in_arena()) arena_live_ -= o.len;
    }
    ++frames;
    bytes += o.size();
    q_bytes_ -= o.size();
    q_.pop_front();
  }
  compact_arena();
  inflight_frames_ = frames;
  inflight_bytes_ = bytes;
}

// The arena only grows while frames wait; the bytes of frames sent or replaced stay in it as dead
// space. Once the dead space is larger than what is still live (and than a batch), the live bytes
// move to a fresh arena: every byte moved was paid for by at least as many bytes sent or replaced
// since the last move, so writing a backlog costs time linear in its size.
void Connection::compact_arena() {
  if (q_.empty()) {
    arena_.clear();
    arena_live_ = 0;
    return;
  }
  if (arena_.size() - arena_live_ <= std::max(arena_live_, kBatchBytes)) return;
  std::string kept;
  kept.reserve(arena_live_);
  for (auto& o : q_) {
    if (!o.in_arena()) continue;
    std::size_t off = kept.size();
    kept.append(arena_, o.off, o.len);
    o.off = off;
  }
  arena_.swap(kept);
}

// The hub hears of this socket's end once.
void Connection::finish() {
  if (finished_) return;
  finished_ = true;
  clear_deadline();
  if (open_) {
    srv_.link_finished(this);
    srv_.hub().on_closed(*this);
  }
}

// ---- the loop --------------------------------------------------------------------------------

Connections::Connections(net::io_context& io, Server& srv)
    : io_(io),
      srv_(srv),
      sweep_timer_(io),
      now_(Clock::now()),
      events_(kMaxEvents),
      scratch_(kScratch) {}

Connections::~Connections() {
  sweep_timer_.cancel();
  graveyard_.clear();
  conns_.clear();
  watch_.reset();  // closes the epoll descriptor
}

bool Connections::start(std::string& error) {
  epfd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epfd_ < 0) {
    error = std::string("epoll_create1: ") + std::strerror(errno);
    return false;
  }
  watch_.emplace(io_, epfd_);
  if (srv_.config().io != IoMode::epoll) {
    std::string why;
    if (batch_.open(kBatchEntries, why)) {
      slices_.resize(kMaxEvents * kSlice);
      recv_res_.resize(kMaxEvents);
    } else if (srv_.config().io == IoMode::uring) {
      error = why;
      return false;
    } else {
      std::fprintf(stderr, "zestrel-relay: %s; plain sockets use one system call per receive and send\n", why.c_str());
    }
  }
  if (batch_.is_open())
    std::fprintf(stderr, "zestrel-relay: plain sockets batch their receives and sends through io_uring\n");
  arm();
  arm_sweep();
  return true;
}

void Connections::add(std::shared_ptr<Connection> c) {
  Connection* key = c.get();
  conns_.emplace(key, std::move(c));
}

void Connections::arm() {
  watch_->async_wait(net::posix::descriptor_base::wait_read, [this](const boost::system::error_code& ec) {
    if (!ec) on_ready();
  });
}

void Connections::on_ready() {
  in_turn_ = true;
  now_ = Clock::now();
  int n = ::epoll_wait(epfd_, events_.data(), kMaxEvents, 0);
  recvs_open_ = batch_.is_open();
  for (int i = 0; i < n; ++i) {
    auto* c = static_cast<Connection*>(events_[static_cast<std::size_t>(i)].data.ptr);
    // A socket closed earlier in this turn still has its object (in the graveyard).
    if (!c->dead()) c->on_event(events_[static_cast<std::size_t>(i)].events);
  }
  recvs_open_ = false;
  run_recvs();
  settle();
  in_turn_ = false;
  // Every wake-up costs about as much as forwarding a message or two. While sockets become ready
  // fast enough that one gathering time brings several (this turn found at least kGatherMin, or
  // came within a kGatherMin-th of that time after the last turn that found any), the thread
  // sleeps for that time without waiting on the set (so that the messages arriving meanwhile wake
  // nobody), and then looks at the set once, behind whatever else became ready: everything that
  // came is one turn, in which each socket still gets its one read and its share of writing, in
  // the same order. A look that finds fewer, or events that come slower, return the loop to
  // waiting for the next event (a lone message is handled at once). The wait resumes only after
  // a look, which takes every event that came while nobody waited; any later one wakes the wait.
  constexpr int kGatherMin = 3;
  const auto gather = srv_.config().gather;
  const bool dense = gather.count() > 0 && n > 0 && (n >= kGatherMin || now_ - last_busy_ <= gather / kGatherMin);
  if (n > 0) last_busy_ = now_;
  if (dense) {
    std::this_thread::sleep_for(gather);
    net::post(io_, [this] { on_ready(); });
    return;
  }
  arm();
}

void Connections::mark_dirty(Connection* c) {
  if (c->dirty_) return;
  c->dirty_ = true;
  dirty_.push_back(c);
  schedule_settle();
}

void Connections::again(Connection* c) {
  if (c->again_ || c->dead()) return;
  c->again_ = true;
  again_.push_back(c->shared_from_this());
  if (again_posted_) return;
  again_posted_ = true;
  // Posted, not run now: whatever else is ready (other sockets, timers, HTTP) goes first.
  net::post(io_, [this] {
    again_posted_ = false;
    turn([this] {
      again_turn_.swap(again_);
      for (auto& c : again_turn_) {
        c->again_ = false;
        c->resume();
      }
    });
    again_turn_.clear();
  });
}

void Connections::retire(Connection* c) {
  auto it = conns_.find(c);
  if (it == conns_.end()) return;
  graveyard_.push_back(std::move(it->second));
  conns_.erase(it);
  schedule_settle();
}

bool Connections::queue_recv(Connection* c, int fd) {
  if (!recvs_open_ || recvs_.size() >= kMaxEvents) return false;
  const std::size_t i = recvs_.size();
  if (!batch_.recv(fd, slices_.data() + i * kSlice, kSlice, i)) return false;
  recvs_.push_back(c);
  return true;
}

bool Connections::queue_send(Connection* c, int fd, const char* p, std::size_t n) {
  if (!sends_open_ || !batch_.send(fd, p, n, sends_.size())) return false;
  sends_.push_back(c);
  return true;
}

// The turn's receives, made together; each socket then takes its bytes in the order the events
// came, as if it had read them itself.
void Connections::run_recvs() {
  if (recvs_.empty()) return;
  std::fill(recv_res_.begin(), recv_res_.begin() + static_cast<std::ptrdiff_t>(recvs_.size()), -ECANCELED);
  for (const auto& r : batch_.run()) recv_res_[r.tag] = r.res;
  batch_closed();
  for (std::size_t i = 0; i < recvs_.size(); ++i) recvs_[i]->on_received(slices_.data() + i * kSlice, recv_res_[i], kSlice);
  recvs_.clear();
}

// One round of sends, made together. A socket whose send went out whole may queue its next batch
// for the following round.
void Connections::run_sends() {
  round_.swap(sends_);
  send_res_.assign(round_.size(), -ECANCELED);
  for (const auto& r : batch_.run()) send_res_[r.tag] = r.res;
  batch_closed();
  for (std::size_t i = 0; i < round_.size(); ++i) round_[i]->on_sent(send_res_[i]);
  round_.clear();
}

// A batch that the kernel made give up says so once; the sockets make their calls themselves.
void Connections::batch_closed() {
  if (batch_.is_open() || batch_.closed_why().empty() || batch_close_told_) return;
  batch_close_told_ = true;
  std::fprintf(stderr, "zestrel-relay: %s; plain sockets use one system call per receive and send from now on\n",
               batch_.closed_why().c_str());
}

// Writes what the turn queued, then frees the connections that ended in it.
void Connections::settle() {
  // A settle reached from inside one (a socket's end that starts a turn) is the outer one's work:
  // its loop takes every socket that becomes dirty meanwhile.
  if (settling_) return;
  settling_ = true;
  sends_open_ = batch_.is_open();
  std::size_t i = 0;
  for (;;) {
    for (; i < dirty_.size(); ++i) dirty_[i]->flush();
    if (sends_.empty()) break;
    run_sends();
  }
  sends_open_ = false;
  dirty_.clear();
  graveyard_.clear();
  settling_ = false;
}

void Connections::schedule_settle() {
  // Inside a turn the turn settles; anything else (a timer, a new socket) posts one settle.
  if (in_turn_ || settle_posted_) return;
  settle_posted_ = true;
  net::post(io_, [this] {
    settle_posted_ = false;
    now_ = Clock::now();
    settle();
  });
}

void Connections::arm_sweep() {
  auto idle = srv_.config().idle_timeout;
  // Often enough that a ping goes out near half the idle time, and closing sockets get their end.
  auto every = idle.count() > 0 ? std::min<std::chrono::milliseconds>(idle / 8, std::chrono::seconds(1))
                                : std::chrono::milliseconds(1000);
  if (every < std::chrono::milliseconds(10)) every = std::chrono::milliseconds(10);
  sweep_timer_.expires_after(every);
  sweep_timer_.async_wait([this](const boost::system::error_code& ec) {
    if (ec) return;
    sweep();
    arm_sweep();
  });
}

void Connections::sweep() {
  now_ = Clock::now();
  auto idle = std::chrono::duration_cast<Clock::duration>(srv_.config().idle_timeout);
  // A socket that ends here moves to the graveyard, which changes `conns_`: walk a copy of the
  // keys; the graveyard keeps every object alive until the settle below.
  sweep_list_.clear();
  for (auto& entry : conns_) sweep_list_.push_back(entry.first);
  for (Connection* c : sweep_list_) c->check_idle(now_, idle);
  settle();
}

}  // namespace zestrel::relay
