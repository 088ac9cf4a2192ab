// engine-bench: what one cross-instance message costs through Redis pub/sub or NATS core.
//
// One run: start the engine on a free loopback port, subscribe a "receiver instance" (this
// process), start a "sender instance" (this program again, as a child) that publishes small move
// frames at a fixed rate, and measure at the receiver over a fixed window: delivered/s, messages
// lost or out of order, latency from publish to the receiver's own thread (both processes read
// CLOCK_MONOTONIC), and the CPU time of sender, receiver and engine per delivered message.
//
// Each side uses the engine as a relay instance would: one epoll thread does all the work.
// - Redis: hiredis's async API on that epoll loop; one connection publishes, one is subscribed.
//   Commands issued during one loop turn leave in one write, and replies are read in batches.
// - NATS: libnats; publish with natsConnection_Publish from the loop (the library's flusher thread
//   writes), an async subscription whose callback (a library thread) queues the message and wakes
//   the loop through an eventfd; latency is taken when the loop has it, so that hop is included.
//
//   engine-bench --engine redis|nats|nats-asap --rate N [--warmup S] [--duration S] [--tick-us U]
//   engine-bench --header          (the table's heading)
#include <hiredis/async.h>
#include <hiredis/hiredis.h>
#include <nats/nats.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "children.hpp"
#include "measure.hpp"

namespace {

constexpr const char* kChannel = "zestrel.bench.instance.b";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "engine-bench: %s\n", what.c_str());
  std::exit(1);
}

uint64_t mono_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1'000'000'000u + uint64_t(ts.tv_nsec);
}

struct Options {
  std::string engine;       // redis, nats, nats-asap
  std::string role = "receive";
  int port = 0;             // the engine's (sender role)
  double rate = 20000;
  double warmup_s = 2;
  double duration_s = 10;
  double run_s = 0;         // sender role: how long to publish
  int tick_us = 500;
};

bool is_nats(const Options& o) { return o.engine.rfind("nats", 0) == 0; }

// ---- the one event loop of an instance ----

struct Loop {
  int ep = epoll_create1(EPOLL_CLOEXEC);
  bool stop = false;
  // What a registered descriptor does when it is ready; the key is the descriptor.
  std::vector<std::function<void(uint32_t)>> handlers = std::vector<std::function<void(uint32_t)>>(1024);

  void add(int fd, uint32_t events, std::function<void(uint32_t)> fn) {
    if (size_t(fd) >= handlers.size()) handlers.resize(size_t(fd) + 1);
    handlers[size_t(fd)] = std::move(fn);
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    if (epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) != 0) die(std::string("epoll_ctl: ") + std::strerror(errno));
  }
  void modify(int fd, uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    epoll_ctl(ep, EPOLL_CTL_MOD, fd, &ev);
  }
  void remove(int fd) {
    epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
    handlers[size_t(fd)] = nullptr;
  }
  // A periodic timer on the loop.
  int every(uint64_t period_ns, std::function<void()> fn) {
    int tfd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    itimerspec its{};
    its.it_interval.tv_sec = time_t(period_ns / 1'000'000'000u);
    its.it_interval.tv_nsec = long(period_ns % 1'000'000'000u);
    its.it_value = its.it_interval;
    timerfd_settime(tfd, 0, &its, nullptr);
    add(tfd, EPOLLIN, [tfd, fn = std::move(fn)](uint32_t) {
      uint64_t n;
      if (read(tfd, &n, sizeof n) > 0) fn();
    });
    return tfd;
  }
  // A one-shot timer at a CLOCK_MONOTONIC time.
  void at(uint64_t when_ns, std::function<void()> fn) {
    int tfd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    itimerspec its{};
    its.it_value.tv_sec = time_t(when_ns / 1'000'000'000u);
    its.it_value.tv_nsec = long(when_ns % 1'000'000'000u);
    timerfd_settime(tfd, TFD_TIMER_ABSTIME, &its, nullptr);
    add(tfd, EPOLLIN, [tfd, fn = std::move(fn)](uint32_t) {
      uint64_t n;
      if (read(tfd, &n, sizeof n) > 0) fn();  // once: a one-shot timer stays quiet after its read
    });
  }
  void run_until(const std::function<bool()>& done) {
    epoll_event evs[64];
    while (!stop && !done()) {
      int n = epoll_wait(ep, evs, 64, 100);
      for (int i = 0; i < n; ++i) {
        auto& h = handlers[size_t(evs[i].data.fd)];
        if (h) h(evs[i].events);
      }
    }
  }
};

// ---- Redis through hiredis's async API, driven by the loop ----

struct RedisConn {
  Loop& loop;
  redisAsyncContext* ac = nullptr;
  uint32_t events = 0;
  bool connected = false;

  RedisConn(Loop& l, int port) : loop(l) {
    ac = redisAsyncConnect("127.0.0.1", port);
    if (!ac || ac->err) die("redis connect: " + std::string(ac ? ac->errstr : "out of memory"));
    ac->data = this;
    loop.add(ac->c.fd, 0, [this](uint32_t e) {
      if (e & (EPOLLIN | EPOLLERR | EPOLLHUP)) redisAsyncHandleRead(ac);
      if (e & EPOLLOUT) redisAsyncHandleWrite(ac);
    });
    ac->ev.data = this;
    ac->ev.addRead = [](void* p) { static_cast<RedisConn*>(p)->want(EPOLLIN, true); };
    ac->ev.delRead = [](void* p) { static_cast<RedisConn*>(p)->want(EPOLLIN, false); };
    ac->ev.addWrite = [](void* p) { static_cast<RedisConn*>(p)->want(EPOLLOUT, true); };
    ac->ev.delWrite = [](void* p) { static_cast<RedisConn*>(p)->want(EPOLLOUT, false); };
    ac->ev.cleanup = [](void* p) {
      auto* self = static_cast<RedisConn*>(p);
      self->loop.remove(self->ac->c.fd);
    };
    redisAsyncSetConnectCallback(ac, [](const redisAsyncContext* c, int status) {
      if (status != REDIS_OK) die(std::string("redis connect: ") + c->errstr);
      static_cast<RedisConn*>(c->data)->connected = true;
    });
    redisAsyncSetDisconnectCallback(ac, [](const redisAsyncContext* c, int status) {
      if (status != REDIS_OK) die(std::string("redis connection lost: ") + c->errstr);
    });
  }
  void want(uint32_t what, bool on) {
    uint32_t next = on ? (events | what) : (events & ~what);
    if (next != events) loop.modify(ac->c.fd, events = next);
  }
};

// ---- the receiver's bookkeeping ----

struct Receiver {
  bool measuring = false;
  uint64_t delivered = 0, lost = 0, reordered = 0, last_seq = 0;
  uint64_t first_seq = 0;  // the last sequence number seen before the window
  bench::Histogram latency;     // publish to the receiver's loop
  bench::Histogram at_callback;  // publish to the client library's callback (NATS only)

  // A move frame as the sender writes it: {"t":"move","seq":N,"x":…,"y":…,"ts":NANOSECONDS}.
  static uint64_t number_after(std::string_view s, std::string_view key) {
    auto p = s.find(key);
    if (p == std::string_view::npos) return 0;
    uint64_t v = 0;
    for (p += key.size(); p < s.size() && s[p] >= '0' && s[p] <= '9'; ++p) v = v * 10 + uint64_t(s[p] - '0');
    return v;
  }

  void deliver(std::string_view frame, std::optional<uint64_t> callback_ns = std::nullopt) {
    uint64_t now = mono_ns();
    uint64_t seq = number_after(frame, "\"seq\":"), ts = number_after(frame, "\"ts\":");
    if (seq == 0 || ts == 0) die("unexpected frame: " + std::string(frame));
    bool gap = last_seq != 0 && seq != last_seq + 1;
    if (measuring) {
      ++delivered;
      latency.add(double(now - std::min(ts, now)) / 1e6);
      if (callback_ns) at_callback.add(double(*callback_ns - std::min(ts, *callback_ns)) / 1e6);
      if (gap && seq > last_seq) lost += seq - last_seq - 1;
      if (gap && seq < last_seq) ++reordered;
    }
    if (seq > last_seq) last_seq = seq;
  }
};

// ---- the sender instance ----

size_t make_move(char* out, uint64_t seq) {
  // About 60 bytes, the size of a phone's move with its session reference.
  return size_t(std::snprintf(out, 128, "{\"t\":\"move\",\"seq\":%llu,\"x\":0.%04u,\"y\":0.%04u,\"ts\":%llu}",
                              static_cast<unsigned long long>(seq), unsigned(seq * 37 % 10000),
                              unsigned(seq * 91 % 10000), static_cast<unsigned long long>(mono_ns())));
}

// Publishes `rate` moves a second, spread over ticks of the loop, for o.run_s seconds.
void run_sender(const Options& o) {
  Loop loop;
  std::function<void(const char*, size_t)> publish;
  std::function<void()> finish;
  std::optional<RedisConn> redis;
  natsConnection* nc = nullptr;
  uint64_t errors = 0;

  if (is_nats(o)) {
    natsOptions* opts = nullptr;
    natsOptions_Create(&opts);
    natsOptions_SetURL(opts, ("nats://127.0.0.1:" + std::to_string(o.port)).c_str());
    if (o.engine == "nats-asap") natsOptions_SetSendAsap(opts, true);
    if (natsConnection_Connect(&nc, opts) != NATS_OK) die("nats connect: " + std::string(nats_GetLastError(nullptr)));
    natsOptions_Destroy(opts);
    publish = [&](const char* data, size_t n) {
      if (natsConnection_Publish(nc, kChannel, data, int(n)) != NATS_OK) ++errors;
    };
  } else {
    redis.emplace(loop, o.port);
    bool ready = false;
    redisAsyncCommand(redis->ac, [](redisAsyncContext*, void*, void* p) { *static_cast<bool*>(p) = true; }, &ready, "PING");
    loop.run_until([&] { return ready; });
    publish = [&](const char* data, size_t n) {
      const char* argv[] = {"PUBLISH", kChannel, data};
      size_t lens[] = {7, std::strlen(kChannel), n};
      redisAsyncCommandArgv(redis->ac, [](redisAsyncContext*, void* r, void* p) {
        auto* reply = static_cast<redisReply*>(r);
        if (!reply || reply->type == REDIS_REPLY_ERROR) ++*static_cast<uint64_t*>(p);
      }, &errors, 3, argv, lens);
    };
  }

  const uint64_t start = mono_ns();
  uint64_t due_done = 0, seq = 0;
  char buf[128];
  loop.every(uint64_t(o.tick_us) * 1000u, [&] {
    double elapsed = double(mono_ns() - start) / 1e9;
    auto due = uint64_t(elapsed * o.rate);
    // A sender that was kept off the CPU catches up at most 5 ms worth of moves (as phones'
    // frames queue in a busy relay's sockets); what it skips never gets a sequence number, so the
    // receiver sees it as offered/s below the target, not as loss.
    uint64_t cap = uint64_t(std::ceil(o.rate * std::max(o.tick_us, 5000) / 1e6)) + 1;
    if (due > due_done + cap) due_done = due - cap;
    for (; due_done < due; ++due_done) publish(buf, make_move(buf, ++seq));
  });
  loop.run_until([&] { return double(mono_ns() - start) / 1e9 >= o.run_s; });
  if (nc) {
    natsConnection_FlushTimeout(nc, 2000);
    natsConnection_Destroy(nc);
  }
  if (errors) std::fprintf(stderr, "engine-bench: %llu publishes failed\n", static_cast<unsigned long long>(errors));
}

// ---- processes ----

std::string self_exe() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) die("cannot find my own program");
  return std::string(buf, size_t(n));
}

// ---- the receiver instance and the run ----

struct NatsInbox {
  std::mutex mu;
  std::vector<std::pair<natsMsg*, uint64_t>> queue;  // message, time the callback had it
  int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
};

void print_header() {
  std::printf("%-10s %8s %9s %11s %6s %8s %8s %8s %12s %10s %10s %10s %10s\n", "engine", "target/s", "offered/s", "delivered/s", "lost",
              "p50 ms", "p99 ms", "max ms", "cb p50/p99", "send µs", "recv µs", "engine µs", "total µs");
}

int run_receiver(const Options& o) {
  const int port = bench::free_port();
  if (!port) die("no free port");
  std::vector<std::string> engine_cmd;
  if (is_nats(o))
    engine_cmd = {"nats-server", "-a", "127.0.0.1", "-p", std::to_string(port)};
  else
    engine_cmd = {"redis-server", "--port", std::to_string(port), "--bind", "127.0.0.1", "--save", "", "--appendonly", "no"};
  pid_t engine = bench::spawn(engine_cmd);
  if (engine < 0 || !bench::wait_listening(port, engine)) die(engine_cmd[0] + " did not listen on port " + std::to_string(port));

  Loop loop;
  Receiver rx;
  std::optional<RedisConn> redis;
  natsConnection* nc = nullptr;
  natsSubscription* sub = nullptr;
  NatsInbox inbox;
  struct SubscriberCtx {
    Receiver* rx;
    bool subscribed;
  } ctx{};  // outlives the subscription: its callback runs for every message

  if (is_nats(o)) {
    if (natsConnection_ConnectTo(&nc, ("nats://127.0.0.1:" + std::to_string(port)).c_str()) != NATS_OK)
      die("nats connect: " + std::string(nats_GetLastError(nullptr)));
    auto on_msg = [](natsConnection*, natsSubscription*, natsMsg* msg, void* p) {
      auto* in = static_cast<NatsInbox*>(p);
      uint64_t at = mono_ns();
      bool was_empty;
      {
        std::lock_guard lock(in->mu);
        was_empty = in->queue.empty();
        in->queue.emplace_back(msg, at);
      }
      if (was_empty) {
        uint64_t one = 1;
        (void)!write(in->wake, &one, sizeof one);
      }
    };
    if (natsConnection_Subscribe(&sub, nc, kChannel, on_msg, &inbox) != NATS_OK) die("nats subscribe failed");
    natsConnection_Flush(nc);  // the server has the subscription before the sender starts
    loop.add(inbox.wake, EPOLLIN, [&inbox, &rx, batch = std::vector<std::pair<natsMsg*, uint64_t>>()](uint32_t) mutable {
      uint64_t n;
      (void)!read(inbox.wake, &n, sizeof n);
      {
        std::lock_guard lock(inbox.mu);
        batch.swap(inbox.queue);
      }
      for (auto& [msg, at] : batch) {
        rx.deliver(std::string_view(natsMsg_GetData(msg), size_t(natsMsg_GetDataLength(msg))), at);
        natsMsg_Destroy(msg);
      }
      batch.clear();
    });
  } else {
    redis.emplace(loop, port);
    ctx = {&rx, false};
    redisAsyncCommand(redis->ac, [](redisAsyncContext*, void* r, void* p) {
      auto* reply = static_cast<redisReply*>(r);
      auto* c = static_cast<SubscriberCtx*>(p);
      if (!reply || reply->type != REDIS_REPLY_ARRAY || reply->elements != 3) return;
      std::string_view kind(reply->element[0]->str, reply->element[0]->len);
      if (kind == "subscribe") c->subscribed = true;
      else if (kind == "message") c->rx->deliver(std::string_view(reply->element[2]->str, reply->element[2]->len));
    }, &ctx, "SUBSCRIBE %s", kChannel);
    loop.run_until([&] { return ctx.subscribed; });
  }

  pid_t sender = bench::spawn({self_exe(), "--role", "send", "--engine", o.engine, "--port", std::to_string(port), "--rate",
                        std::to_string(o.rate), "--tick-us", std::to_string(o.tick_us), "--run",
                        std::to_string(o.warmup_s + o.duration_s + 1.5)}, true);
  if (sender < 0) die("cannot start the sender");

  const uint64_t t_start = mono_ns();
  const uint64_t t_window = t_start + uint64_t(o.warmup_s * 1e9);
  const uint64_t t_end = t_window + uint64_t(o.duration_s * 1e9);
  double cpu0[3]{}, cpu1[3]{};
  const int pids[3] = {int(sender), int(getpid()), int(engine)};
  uint64_t t_started = 0;
  loop.at(t_window, [&] {
    rx.measuring = true;
    rx.first_seq = rx.last_seq;
    for (int i = 0; i < 3; ++i) cpu0[i] = bench::process_cpu_s(pids[i]);
    t_started = mono_ns();
  });
  loop.run_until([&] { return mono_ns() >= t_end; });
  rx.measuring = false;
  for (int i = 0; i < 3; ++i) cpu1[i] = bench::process_cpu_s(pids[i]);
  const double secs = double(mono_ns() - t_started) / 1e9;

  bench::stop_child(sender);
  int64_t dropped = 0;
  if (sub) {
    natsSubscription_GetDropped(sub, &dropped);
    natsSubscription_Unsubscribe(sub);
    natsSubscription_Destroy(sub);
    natsConnection_Destroy(nc);
    std::lock_guard lock(inbox.mu);
    for (auto& m : inbox.queue) natsMsg_Destroy(m.first);
  }
  if (redis) redisAsyncFree(redis->ac);
  bench::stop_child(engine);

  const double n = double(rx.delivered);
  auto per_msg = [&](int i) { return n > 0 ? (cpu1[i] - cpu0[i]) * 1e6 / n : NAN; };
  char cb[32] = "-";
  if (rx.at_callback.count)
    std::snprintf(cb, sizeof cb, "%.3f/%.3f", rx.at_callback.quantile(0.5), rx.at_callback.quantile(0.99));
  std::printf("%-10s %8.0f %9.0f %11.0f %6llu %8.3f %8.3f %8.3f %12s %10.2f %10.2f %10.2f %10.2f\n", o.engine.c_str(), o.rate,
              double(rx.last_seq - rx.first_seq) / secs, n / secs, static_cast<unsigned long long>(rx.lost), rx.latency.quantile(0.5), rx.latency.quantile(0.99),
              rx.latency.max_ms, cb, per_msg(0), per_msg(1), per_msg(2), per_msg(0) + per_msg(1) + per_msg(2));
  if (rx.reordered || dropped)
    std::printf("           (%llu out of order, %lld dropped by the client as a slow consumer)\n",
                static_cast<unsigned long long>(rx.reordered), static_cast<long long>(dropped));
  std::fflush(stdout);
  return 0;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) die(a + " needs a value");
      return argv[++i];
    };
    if (a == "--header") {
      print_header();
      std::exit(0);
    } else if (a == "--engine") o.engine = next();
    else if (a == "--role") o.role = next();
    else if (a == "--port") o.port = std::stoi(next());
    else if (a == "--rate") o.rate = std::stod(next());
    else if (a == "--warmup") o.warmup_s = std::stod(next());
    else if (a == "--duration") o.duration_s = std::stod(next());
    else if (a == "--run") o.run_s = std::stod(next());
    else if (a == "--tick-us") o.tick_us = std::stoi(next());
    else die("unknown option " + a + "\nusage: engine-bench --engine redis|nats|nats-asap --rate N [--warmup S] [--duration S] [--tick-us U]");
  }
  if (o.engine != "redis" && o.engine != "nats" && o.engine != "nats-asap") die("--engine must be redis, nats or nats-asap");
  if (o.rate <= 0 || o.tick_us < 50) die("bad --rate or --tick-us");
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  Options o = parse(argc, argv);
  if (o.role == "send") {
    run_sender(o);
    return 0;
  }
  return run_receiver(o);
}
