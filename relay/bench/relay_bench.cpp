// relay-bench: a load generator for the relay's desktop/phone protocol.
//
// It opens N desktop sessions (single endpoint when M = 1, room endpoint otherwise), joins M
// phones to each with the session's code and token, lets every phone stream "move" at a fixed
// rate, and measures at the desktops: forwarded messages per second and phone-to-desktop latency
// (each move carries its send time in `ts`; desktop and phones share this process's clock). It
// also samples the target process's CPU time (/proc/<pid>/stat) and memory (/proc/<pid>/smaps_rollup).
//
// The WebSocket client side is written by hand: set-up with blocking Asio calls, the run on plain
// system calls over an epoll set (masked frames built in place, non-blocking sends straight from
// the send loop) so that the generator stays cheaper than the server it drives.
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "measure.hpp"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using bench::Histogram;
using bench::process_cpu_s;
using bench::process_wakeups;

namespace {

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  int phone_port = 0;  // phones may join through another instance than their desktop's
  std::string origin;
  int desktops = 100;
  int phones = 2;
  double hz = 60;
  double warmup_s = 3;
  double duration_s = 10;
  int threads = 1;
  int pid = 0;
  std::vector<std::pair<std::string, int>> cpu_pids;  // further processes whose CPU time is reported
  std::string label = "relay";
};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "relay-bench: %s\n", what.c_str());
  std::exit(1);
}

const Clock::time_point g_epoch = Clock::now();


// ---- target process figures ----

struct Memory {
  long rss_kb = 0;
  long pss_kb = 0;
};

Memory process_memory(int pid) {
  Memory m;
  std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("Rss:", 0) == 0) m.rss_kb = std::atol(line.c_str() + 4);
    if (line.rfind("Pss:", 0) == 0) m.pss_kb = std::atol(line.c_str() + 4);
  }
  return m;
}

double self_cpu_s() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// ---- WebSocket framing (client side) ----

void append_frame(std::string& out, std::string_view payload, uint32_t mask_key) {
  unsigned char head[14];
  size_t n = 0;
  head[n++] = 0x81;  // FIN + text
  if (payload.size() < 126) {
    head[n++] = 0x80 | uint8_t(payload.size());
  } else {
    head[n++] = 0x80 | 126;
    head[n++] = uint8_t(payload.size() >> 8);
    head[n++] = uint8_t(payload.size());
  }
  unsigned char mask[4] = {uint8_t(mask_key >> 24), uint8_t(mask_key >> 16), uint8_t(mask_key >> 8), uint8_t(mask_key)};
  std::memcpy(head + n, mask, 4);
  n += 4;
  out.append(reinterpret_cast<char*>(head), n);
  size_t base = out.size();
  out.append(payload);
  for (size_t i = 0; i < payload.size(); ++i) out[base + i] ^= char(mask[i & 3]);
}

void append_control(std::string& out, uint8_t opcode, std::string_view payload) {
  // Control frames from a client are masked too; a zero key leaves the payload as it is.
  out.push_back(char(0x80 | opcode));
  out.push_back(char(0x80 | uint8_t(payload.size())));
  out.append(4, '\0');
  out.append(payload);
}

struct Frame {
  uint8_t opcode;
  std::string_view payload;
};

// Takes one complete server frame off the front of buf; nullopt while it is incomplete.
std::optional<Frame> take_frame(std::string_view buf, size_t& used) {
  if (buf.size() < 2) return std::nullopt;
  auto b0 = uint8_t(buf[0]), b1 = uint8_t(buf[1]);
  uint64_t len = b1 & 0x7f;
  size_t pos = 2;
  if (len == 126) {
    if (buf.size() < 4) return std::nullopt;
    len = (uint64_t(uint8_t(buf[2])) << 8) | uint8_t(buf[3]);
    pos = 4;
  } else if (len == 127) {
    if (buf.size() < 10) return std::nullopt;
    len = 0;
    for (int i = 0; i < 8; ++i) len = (len << 8) | uint8_t(buf[2 + i]);
    pos = 10;
  }
  if (b1 & 0x80) pos += 4;  // servers do not mask, but be lenient
  if (buf.size() < pos + len) return std::nullopt;
  used = pos + size_t(len);
  return Frame{uint8_t(b0 & 0x0f), buf.substr(pos, size_t(len))};
}

std::string field(std::string_view json, std::string_view key) {
  std::string k = "\"" + std::string(key) + "\":\"";
  auto p = json.find(k);
  if (p == std::string_view::npos) return {};
  p += k.size();
  auto e = json.find('"', p);
  return e == std::string_view::npos ? std::string() : std::string(json.substr(p, e - p));
}

// ---- blocking set-up ----

std::string upgrade(tcp::socket& s, const Options& o, int port, const std::string& path, bool with_origin) {
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: " + o.host + ":" + std::to_string(port) +
                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                    "Sec-WebSocket-Version: 13\r\n";
  if (with_origin) req += "Origin: " + o.origin + "\r\n";
  req += "\r\n";
  asio::write(s, asio::buffer(req));
  std::string buf;
  char tmp[4096];
  for (;;) {
    size_t n = s.read_some(asio::buffer(tmp));
    buf.append(tmp, n);
    auto end = buf.find("\r\n\r\n");
    if (end != std::string::npos) {
      if (buf.compare(0, 12, "HTTP/1.1 101") != 0) die("upgrade of " + path + " refused: " + buf.substr(0, buf.find("\r\n")));
      return buf.substr(end + 4);  // frames that came with the answer
    }
  }
}

// Reads frames until one whose payload contains `want`; returns its payload. Leftover bytes stay in buf.
std::string read_until(tcp::socket& s, std::string& buf, std::string_view want) {
  char tmp[4096];
  for (;;) {
    size_t used = 0;
    while (auto f = take_frame(buf, used)) {
      std::string payload(f->payload);
      buf.erase(0, used);
      if (f->opcode == 0x8) die("socket closed by the server while waiting for " + std::string(want));
      if (payload.find("\"error\"") != std::string::npos) die("server answered " + payload);
      if (payload.find(want) != std::string::npos) return payload;
    }
    size_t n = s.read_some(asio::buffer(tmp));
    buf.append(tmp, n);
  }
}

// ---- the run ----

// Text formatting for the hot path, without printf's floating-point machinery.
char* put_uint(char* p, uint64_t v) {
  char tmp[24];
  int n = 0;
  do {
    tmp[n++] = char('0' + v % 10);
    v /= 10;
  } while (v);
  while (n) *p++ = tmp[--n];
  return p;
}

// num/den (at most 1) with four decimals.
char* put_frac4(char* p, uint32_t num, uint32_t den) {
  uint32_t v = (num * 10000 + den / 2) / den;
  *p++ = char('0' + v / 10000);
  *p++ = '.';
  v %= 10000;
  p[0] = char('0' + v / 1000);
  p[1] = char('0' + v / 100 % 10);
  p[2] = char('0' + v / 10 % 10);
  p[3] = char('0' + v % 10);
  return p + 4;
}

// A time in microseconds as milliseconds with three decimals.
char* put_ms3(char* p, uint64_t us) {
  p = put_uint(p, us / 1000);
  *p++ = '.';
  uint64_t f = us % 1000;
  p[0] = char('0' + f / 100);
  p[1] = char('0' + f / 10 % 10);
  p[2] = char('0' + f % 10);
  return p + 3;
}

uint64_t now_us() { return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - g_epoch).count()); }

// The "ts" of a move this generator wrote (milliseconds, three decimals) in microseconds.
std::optional<uint64_t> parse_ts_us(std::string_view payload) {
  auto p = payload.find("\"ts\":");
  if (p == std::string_view::npos) return std::nullopt;
  uint64_t ms = 0, frac = 0;
  size_t i = p + 5;
  for (; i < payload.size() && payload[i] >= '0' && payload[i] <= '9'; ++i) ms = ms * 10 + uint64_t(payload[i] - '0');
  if (i < payload.size() && payload[i] == '.') {
    int digits = 0;
    for (++i; i < payload.size() && payload[i] >= '0' && payload[i] <= '9' && digits < 3; ++i, ++digits)
      frac = frac * 10 + uint64_t(payload[i] - '0');
    for (; digits < 3; ++digits) frac *= 10;
  }
  return ms * 1000 + frac;
}

struct Conn {
  tcp::socket sock;
  int fd = -1;
  bool desktop;
  bool open = true;
  std::string rbuf;
  std::string pending;   // bytes waiting for the socket
  uint32_t mask;
  uint64_t seq = 0;
  Conn(asio::io_context& io, bool d, uint32_t m) : sock(io), desktop(d), mask(m) {}
};

// One generator thread: its sockets in an epoll set (edge-triggered), a 500 µs tick that sends
// the moves that are due, and the desktops' reads. Plain system calls, so that the generator
// costs as little as it can next to the server it drives.
struct Worker {
  asio::io_context io{1};  // owns the sockets; its loop never runs
  std::vector<std::unique_ptr<Conn>> desktops;
  std::vector<std::unique_ptr<Conn>> phones;
  double hz = 60;
  Clock::time_point send_start;
  uint64_t sent = 0;          // moves written since send_start
  size_t cursor = 0;
  std::atomic<bool> measuring{false};
  std::atomic<bool> stopping{false};
  uint64_t received = 0;      // moves received at desktops while measuring
  uint64_t sent_measured = 0;
  std::atomic<uint64_t> closed{0};
  Histogram hist;
  std::string scratch;
  std::vector<char> rtmp = std::vector<char>(64 * 1024);

  void lost(Conn& c) {
    if (c.open) {
      c.open = false;
      closed.fetch_add(1, std::memory_order_relaxed);
    }
  }

  void run() {
    int ep = epoll_create1(EPOLL_CLOEXEC);
    int tfd = bench::tick_timer();
    if (ep < 0 || tfd < 0) die("epoll/timerfd");
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;  // the tick
    epoll_ctl(ep, EPOLL_CTL_ADD, tfd, &ev);
    for (auto* list : {&desktops, &phones}) {
      for (auto& c : *list) {
        c->fd = c->sock.native_handle();
        ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
        ev.data.ptr = c.get();
        epoll_ctl(ep, EPOLL_CTL_ADD, c->fd, &ev);
        if (!c->rbuf.empty()) consume(*c, nullptr, 0);  // frames that came with the set-up
      }
    }
    auto next_ping = Clock::now() + std::chrono::seconds(10);
    std::vector<epoll_event> evs(512);
    while (!stopping.load(std::memory_order_relaxed)) {
      int n = epoll_wait(ep, evs.data(), int(evs.size()), 100);
      bool tick = false;
      for (int i = 0; i < n; ++i) {
        auto* c = static_cast<Conn*>(evs[size_t(i)].data.ptr);
        if (!c) {
          uint64_t expirations;
          if (read(tfd, &expirations, sizeof expirations) > 0) tick = true;
          continue;
        }
        uint32_t e = evs[size_t(i)].events;
        if (e & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) read_ready(*c);
        if ((e & EPOLLOUT) && !c->pending.empty()) flush(*c);
      }
      if (tick) {
        on_tick();
        if (Clock::now() >= next_ping) {
          on_ping();
          next_ping += std::chrono::seconds(10);
        }
      }
    }
    close(tfd);
    close(ep);
  }

  void read_ready(Conn& c) {
    if (!c.open) return;
    for (;;) {
      ssize_t n = recv(c.fd, rtmp.data(), rtmp.size(), 0);
      if (n > 0) {
        consume(c, rtmp.data(), size_t(n));
        if (size_t(n) < rtmp.size()) return;  // edge-triggered: emptied
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      lost(c);
      return;
    }
  }

  void consume(Conn& c, const char* data, size_t n) {
    std::string_view all;
    if (c.rbuf.empty()) {
      all = std::string_view(data, n);
    } else {
      c.rbuf.append(data, n);
      all = c.rbuf;
    }
    size_t off = 0, used = 0;
    while (auto f = take_frame(all.substr(off), used)) {
      off += used;
      on_frame(c, *f);
    }
    if (c.rbuf.empty())
      c.rbuf.assign(all.substr(off));
    else
      c.rbuf.erase(0, off);
  }

  void on_frame(Conn& c, const Frame& f) {
    if (f.opcode == 0x9) {  // ping: answer with pong
      std::string out;
      append_control(out, 0xA, f.payload);
      write(c, out);
      return;
    }
    if (f.opcode == 0x8) {
      lost(c);
      return;
    }
    if (!c.desktop || !measuring.load(std::memory_order_relaxed)) return;
    auto ts = parse_ts_us(f.payload);
    if (!ts) return;
    hist.add(double(now_us() - std::min(*ts, now_us())) / 1000.0);
    ++received;
  }

  void write(Conn& c, std::string_view bytes) {
    if (!c.open) return;
    if (!c.pending.empty()) {
      c.pending.append(bytes);
      return;
    }
    ssize_t n = send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        lost(c);
        return;
      }
      n = 0;
    }
    if (size_t(n) < bytes.size()) c.pending.append(bytes.substr(size_t(n)));
  }

  void flush(Conn& c) {
    while (!c.pending.empty() && c.open) {
      ssize_t n = send(c.fd, c.pending.data(), c.pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) lost(c);
        return;
      }
      c.pending.erase(0, size_t(n));
    }
  }

  void send_move(Conn& c) {
    ++c.seq;
    char text[160];
    char* p = text;
    static constexpr std::string_view a = "{\"t\":\"move\",\"seq\":", b = ",\"x\":", d = ",\"y\":", e = ",\"ts\":";
    p = std::copy(a.begin(), a.end(), p);
    p = put_uint(p, c.seq);
    p = std::copy(b.begin(), b.end(), p);
    p = put_frac4(p, uint32_t(c.seq % 97), 96);
    p = std::copy(d.begin(), d.end(), p);
    p = put_frac4(p, uint32_t(c.seq % 89), 88);
    p = std::copy(e.begin(), e.end(), p);
    p = put_ms3(p, now_us());
    *p++ = '}';
    scratch.clear();
    append_frame(scratch, std::string_view(text, size_t(p - text)), c.mask);
    write(c, scratch);
    ++sent;
    if (measuring.load(std::memory_order_relaxed)) ++sent_measured;
  }

  // Spreads the sends evenly: by time t, phones × hz × t moves are due; they go out round-robin.
  void on_tick() {
    double elapsed = std::chrono::duration<double>(Clock::now() - send_start).count();
    auto due = uint64_t(elapsed * hz * double(phones.size()));
    // A generator that fell behind does not burst to catch up: it drops the backlog beyond one period.
    uint64_t cap = uint64_t(phones.size());
    if (due > sent + cap) sent = due - cap;
    while (sent < due && !phones.empty()) {
      send_move(*phones[cursor]);
      cursor = (cursor + 1) % phones.size();
    }
  }

  // The desktops send nothing else; a heartbeat keeps them from looking idle.
  void on_ping() {
    std::string out;
    for (auto& d : desktops) {
      out.clear();
      append_frame(out, "ping", d->mask);
      write(*d, out);
    }
  }
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) die(a + " needs a value");
      return argv[++i];
    };
    if (a == "--host") o.host = next();
    else if (a == "--port") o.port = std::stoi(next());
    else if (a == "--phone-port") o.phone_port = std::stoi(next());
    else if (a == "--origin") o.origin = next();
    else if (a == "--desktops") o.desktops = std::stoi(next());
    else if (a == "--phones") o.phones = std::stoi(next());
    else if (a == "--hz") o.hz = std::stod(next());
    else if (a == "--warmup") o.warmup_s = std::stod(next());
    else if (a == "--duration") o.duration_s = std::stod(next());
    else if (a == "--threads") o.threads = std::stoi(next());
    else if (a == "--pid") o.pid = std::stoi(next());
    else if (a == "--cpu-pid") {
      std::string v = next();
      auto eq = v.find('=');
      if (eq == std::string::npos || eq == 0) die("--cpu-pid takes NAME=PID");
      o.cpu_pids.emplace_back(v.substr(0, eq), std::stoi(v.substr(eq + 1)));
    }
    else if (a == "--label") o.label = next();
    else die("unknown option " + a +
             "\nusage: relay-bench --port P [--phone-port P] [--host H] [--origin URL] [--desktops N] [--phones M] [--hz R]"
             " [--warmup S] [--duration S] [--threads T] [--pid PID] [--cpu-pid NAME=PID]... [--label NAME]");
  }
  if (o.port <= 0) die("--port is required");
  if (o.phone_port <= 0) o.phone_port = o.port;
  if (o.phones < 1 || o.phones > 5) die("--phones must be 1 to 5");
  if (o.threads < 1) o.threads = 1;
  if (o.origin.empty()) o.origin = "http://" + o.host + ":" + std::to_string(o.phone_port);
  return o;
}

void raise_fd_limit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  raise_fd_limit();
  std::mt19937 rng(std::random_device{}());

  Memory idle = o.pid ? process_memory(o.pid) : Memory{};
  std::vector<std::unique_ptr<Worker>> workers;
  for (int i = 0; i < o.threads; ++i) {
    workers.push_back(std::make_unique<Worker>());
    workers.back()->hz = o.hz;
  }

  // Set-up, one session after another, with blocking calls: simple and ordered.
  tcp::endpoint ep(asio::ip::make_address(o.host), uint16_t(o.port));
  tcp::endpoint phone_ep(asio::ip::make_address(o.host), uint16_t(o.phone_port));
  const bool room = o.phones > 1;
  auto t_setup = Clock::now();
  for (int d = 0; d < o.desktops; ++d) {
    Worker& w = *workers[size_t(d % o.threads)];
    auto desk = std::make_unique<Conn>(w.io, true, rng());
    desk->sock.connect(ep);
    desk->sock.set_option(tcp::no_delay(true));
    std::string buf = upgrade(desk->sock, o, o.port, room ? "/ws/room/desktop" : "/ws/desktop", false);
    std::string session = read_until(desk->sock, buf, "\"session\"");
    std::string code = field(session, "code"), token = field(session, "token");
    if (code.empty() || token.empty()) die("no code/token in " + session);
    desk->rbuf = buf;
    for (int p = 0; p < o.phones; ++p) {
      auto ph = std::make_unique<Conn>(w.io, false, rng());
      ph->sock.connect(phone_ep);
      ph->sock.set_option(tcp::no_delay(true));
      std::string pbuf = upgrade(ph->sock, o, o.phone_port, "/ws/phone", true);
      std::string join = "{\"t\":\"join\",\"code\":\"" + code + "\",\"token\":\"" + token + "\"}";
      std::string out;
      append_frame(out, join, ph->mask);
      asio::write(ph->sock, asio::buffer(out));
      read_until(ph->sock, pbuf, "\"welcome\"");
      ph->rbuf = pbuf;
      ph->sock.non_blocking(true);
      w.phones.push_back(std::move(ph));
    }
    desk->sock.non_blocking(true);
    w.desktops.push_back(std::move(desk));
  }
  double setup_s = std::chrono::duration<double>(Clock::now() - t_setup).count();
  const long conns = long(o.desktops) * (1 + o.phones);
  Memory held = o.pid ? process_memory(o.pid) : Memory{};

  for (auto& w : workers) w->send_start = Clock::now();
  std::vector<std::thread> threads;
  for (auto& w : workers) threads.emplace_back([&w] { w->run(); });

  std::this_thread::sleep_for(std::chrono::duration<double>(o.warmup_s));
  double cpu0 = o.pid ? process_cpu_s(o.pid) : 0, self0 = self_cpu_s();
  const long long wake0 = o.pid ? process_wakeups(o.pid) : 0;
  std::vector<double> others0;
  for (auto& [name, pid] : o.cpu_pids) others0.push_back(process_cpu_s(pid));
  auto t0 = Clock::now();
  for (auto& w : workers) w->measuring = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(o.duration_s));
  for (auto& w : workers) w->measuring = false;
  // What the server closed during the run.
  uint64_t closed_in_run = 0;
  for (auto& w : workers) closed_in_run += w->closed.load();
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  double cpu1 = o.pid ? process_cpu_s(o.pid) : 0, self1 = self_cpu_s();
  const long long wake1 = o.pid ? process_wakeups(o.pid) : 0;
  std::vector<double> others1;
  for (auto& [name, pid] : o.cpu_pids) others1.push_back(process_cpu_s(pid));
  Memory loaded = o.pid ? process_memory(o.pid) : Memory{};

  for (auto& w : workers) w->stopping = true;
  for (auto& t : threads) t.join();

  Histogram all;
  uint64_t received = 0, sent = 0;
  const uint64_t closed = closed_in_run;
  for (auto& w : workers) {
    all.merge(w->hist);
    received += w->received;
    sent += w->sent_measured;
  }
  double rate = double(received) / secs;
  double offered = double(sent) / secs;
  double cpu = o.pid ? (cpu1 - cpu0) : NAN;
  double per_conn_kib = o.pid ? double(held.rss_kb - idle.rss_kb) / double(conns) : NAN;
  // closed counts what the server closed during the run; all sockets were open after set-up.
  long held_conns = conns - long(closed);

  // The further processes: cores used and CPU µs per forwarded message, by name.
  std::string others;
  for (size_t i = 0; i < o.cpu_pids.size(); ++i) {
    double used = others1[i] - others0[i];
    char item[160];
    std::snprintf(item, sizeof item, "%s\"%s\":{\"cores\":%.3f,\"us_per_msg\":%.2f}", i ? "," : "", o.cpu_pids[i].first.c_str(),
                  used / secs, received ? used * 1e6 / double(received) : -1.0);
    others += item;
  }
  std::printf(
      "{\"label\":\"%s\",\"desktops\":%d,\"phones\":%d,\"connections\":%ld,\"held\":%ld,\"hz\":%.1f,"
      "\"setup_s\":%.2f,\"offered_per_s\":%.0f,\"forwarded_per_s\":%.0f,\"p50_ms\":%.3f,\"p99_ms\":%.3f,"
      "\"p999_ms\":%.3f,\"server_cpu_cores\":%.3f,\"server_cpu_us_per_msg\":%.2f,\"server_cpu_us_per_sent\":%.2f,"
      "\"server_rss_idle_kib\":%ld,\"server_rss_held_kib\":%ld,\"server_rss_loaded_kib\":%ld,\"server_pss_held_kib\":%ld,"
      "\"server_kib_per_conn\":%.2f,\"server_wakeups_per_msg\":%.3f,\"bench_cpu_cores\":%.3f,\"cpu\":{%s}}\n",
      o.label.c_str(), o.desktops, o.phones, conns, held_conns, o.hz, setup_s, offered, rate, all.quantile(0.5),
      all.quantile(0.99), all.quantile(0.999), cpu / secs, received ? cpu * 1e6 / double(received) : NAN,
      sent ? cpu * 1e6 / double(sent) : NAN, idle.rss_kb,
      held.rss_kb, loaded.rss_kb, held.pss_kb, per_conn_kib,
      o.pid && received ? double(wake1 - wake0) / double(received) : -1.0, (self1 - self0) / secs, others.c_str());
  return 0;
}
