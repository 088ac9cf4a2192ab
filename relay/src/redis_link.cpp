#include "redis_link.hpp"

#include <hiredis/async.h>
#include <hiredis/hiredis.h>
#include <poll.h>

#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <charconv>
#include <cstring>

namespace zestrel::relay {

namespace net = boost::asio;

std::string RedisUrl::shown() const {
  return "redis://" + host + ":" + std::to_string(port) + (db ? "/" + std::to_string(db) : "");
}

std::optional<RedisUrl> parse_redis_url(std::string_view url) {
  constexpr std::string_view scheme = "redis://";
  if (url.substr(0, scheme.size()) != scheme) return std::nullopt;
  url.remove_prefix(scheme.size());
  RedisUrl out;
  if (auto at = url.rfind('@'); at != std::string_view::npos) {
    std::string_view cred = url.substr(0, at);
    url.remove_prefix(at + 1);
    auto colon = cred.find(':');
    out.password = std::string(colon == std::string_view::npos ? cred : cred.substr(colon + 1));
  }
  std::string_view hostport = url.substr(0, url.find('/'));
  if (auto slash = url.find('/'); slash != std::string_view::npos) {
    std::string_view db = url.substr(slash + 1);
    if (!db.empty()) {
      auto [p, ec] = std::from_chars(db.data(), db.data() + db.size(), out.db);
      if (ec != std::errc() || p != db.data() + db.size() || out.db < 0) return std::nullopt;
    }
  }
  std::string_view host = hostport;
  if (!hostport.empty() && hostport.front() == '[') {  // [v6]:port
    auto close = hostport.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = hostport.substr(1, close - 1);
    hostport.remove_prefix(close + 1);
    if (!hostport.empty() && hostport.front() != ':') return std::nullopt;
  } else if (auto colon = hostport.rfind(':'); colon != std::string_view::npos) {
    host = hostport.substr(0, colon);
    hostport.remove_prefix(colon);
  } else {
    hostport = {};
  }
  if (!hostport.empty()) {  // ":port"
    std::string_view p = hostport.substr(1);
    auto [e, ec] = std::from_chars(p.data(), p.data() + p.size(), out.port);
    if (ec != std::errc() || e != p.data() + p.size() || out.port < 1 || out.port > 65535) return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  out.host = std::string(host);
  return out;
}

std::string probe_redis(const RedisUrl& url, int timeout_ms) {
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  redisContext* c = redisConnectWithTimeout(url.host.c_str(), url.port, tv);
  if (!c) return "out of memory";
  std::string why;
  auto ask = [&](std::vector<std::string> args) {
    std::vector<const char*> argv;
    std::vector<size_t> lens;
    for (auto& a : args) {
      argv.push_back(a.data());
      lens.push_back(a.size());
    }
    auto* r = static_cast<redisReply*>(redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lens.data()));
    if (!r) {
      why = c->errstr[0] ? c->errstr : "no answer";
      return false;
    }
    bool ok = r->type != REDIS_REPLY_ERROR;
    if (!ok) why = std::string(r->str, r->len);
    freeReplyObject(r);
    return ok;
  };
  if (c->err) {
    why = c->errstr;
  } else {
    redisSetTimeout(c, tv);
    if ((url.password.empty() || ask({"AUTH", url.password})) &&
        (url.db == 0 || ask({"SELECT", std::to_string(url.db)})))
      ask({"PING"});
  }
  redisFree(c);
  return why;
}

// ---- the event hooks hiredis asks for, on Asio -------------------------------------------------

struct RedisLink::Hooks : std::enable_shared_from_this<Hooks> {
  Hooks(net::io_context& io, int fd) : sd(io, fd) {}
  net::posix::stream_descriptor sd;
  redisAsyncContext* ac = nullptr;
  bool want[2] = {false, false};   // read, write
  bool armed[2] = {false, false};
  bool dead = false;

  // hiredis reads or writes once per call; whatever is left is picked up in a later turn, so a
  // wait on an edge that already passed cannot hang.
  void schedule(int dir) {
    if (dead || !want[dir] || armed[dir]) return;
    armed[dir] = true;
    pollfd p{sd.native_handle(), static_cast<short>(dir == 0 ? POLLIN : POLLOUT), 0};
    auto self = shared_from_this();
    auto run = [self, dir](const boost::system::error_code& ec) {
      self->armed[dir] = false;
      if (ec || self->dead || !self->want[dir]) return;
      if (dir == 0)
        redisAsyncHandleRead(self->ac);
      else
        redisAsyncHandleWrite(self->ac);
      self->schedule(dir);
    };
    if (::poll(&p, 1, 0) > 0)
      net::post(sd.get_executor(), [run] { run({}); });
    else
      sd.async_wait(dir == 0 ? net::posix::descriptor_base::wait_read : net::posix::descriptor_base::wait_write,
                    run);
  }
  static Hooks* of(void* p) { return static_cast<Hooks*>(p); }
  static void add_read(void* p) { of(p)->want[0] = true, of(p)->schedule(0); }
  static void del_read(void* p) { of(p)->want[0] = false; }
  static void add_write(void* p) { of(p)->want[1] = true, of(p)->schedule(1); }
  static void del_write(void* p) { of(p)->want[1] = false; }
  static void cleanup(void* p) {
    Hooks* h = of(p);
    h->dead = true;
    boost::system::error_code ec;
    h->sd.cancel(ec);
    h->sd.release();  // hiredis closes its own socket
  }
};

RedisLink::RedisLink(net::io_context& io, RedisUrl url) : io_(io), url_(std::move(url)) {}

RedisLink::~RedisLink() {
  if (ac_) {
    ac_->data = nullptr;
    on_lost_ = nullptr;
    redisAsyncFree(ac_);
  }
}

void RedisLink::connect(std::function<void()> ready, std::function<void(std::string)> lost) {
  on_ready_ = std::move(ready);
  on_lost_ = std::move(lost);
  ready_ = false;
  subscriptions_.clear();
  ac_ = redisAsyncConnect(url_.host.c_str(), url_.port);
  if (!ac_ || ac_->err) {
    std::string why = ac_ ? ac_->errstr : "out of memory";
    if (ac_) redisAsyncFree(ac_);
    ac_ = nullptr;
    net::post(io_, [this, why] { fail(why); });
    return;
  }
  ac_->data = this;
  hooks_ = std::make_shared<Hooks>(io_, ac_->c.fd);
  hooks_->ac = ac_;
  ac_->ev.data = hooks_.get();
  ac_->ev.addRead = &Hooks::add_read;
  ac_->ev.delRead = &Hooks::del_read;
  ac_->ev.addWrite = &Hooks::add_write;
  ac_->ev.delWrite = &Hooks::del_write;
  ac_->ev.cleanup = &Hooks::cleanup;
  redisAsyncSetConnectCallback(ac_, &RedisLink::on_connect);
  redisAsyncSetDisconnectCallback(ac_, &RedisLink::on_disconnect);
  // The connect is complete when the socket turns writable.
  Hooks::add_write(hooks_.get());

  // AUTH and SELECT go first; PING's answer says the link is usable.
  auto check = [this](redisReply* r) {
    if (!r) return;  // the connection broke; `lost` follows
    if (r->type == REDIS_REPLY_ERROR) {
      std::string why(r->str, r->len);
      net::post(io_, [this, why] {
        if (ac_) redisAsyncDisconnect(ac_);
        fail(why);
      });
    }
  };
  auto queue = [this](std::vector<std::string> args, ReplyFn fn) {
    std::vector<std::string_view> v(args.begin(), args.end());
    send(v, std::move(fn));
  };
  if (!url_.password.empty()) queue({"AUTH", url_.password}, check);
  if (url_.db) queue({"SELECT", std::to_string(url_.db)}, check);
  queue({"PING"}, [this, check](redisReply* r) {
    check(r);
    if (r && r->type != REDIS_REPLY_ERROR) {
      ready_ = true;
      if (on_ready_) on_ready_();
    }
  });
}

bool RedisLink::command(const std::vector<std::string_view>& args, ReplyFn fn) {
  return ready_ && send(args, std::move(fn));
}

bool RedisLink::send(const std::vector<std::string_view>& args, ReplyFn fn) {
  if (!ac_) return false;
  const char* argv[16];
  size_t lens[16];
  std::vector<const char*> big_argv;
  std::vector<size_t> big_lens;
  const char** pv = argv;
  size_t* pl = lens;
  if (args.size() > 16) {
    big_argv.resize(args.size());
    big_lens.resize(args.size());
    pv = big_argv.data();
    pl = big_lens.data();
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    pv[i] = args[i].data();
    pl[i] = args[i].size();
  }
  Pending* p = fn ? new Pending{std::move(fn), false} : nullptr;
  int rc = redisAsyncCommandArgv(ac_, p ? &RedisLink::on_reply : nullptr, p, static_cast<int>(args.size()), pv, pl);
  if (rc != REDIS_OK) {
    delete p;
    return false;
  }
  return true;
}

bool RedisLink::subscribe(std::string_view channel, ReplyFn fn) {
  if (!ac_ || !ready_) return false;
  auto p = std::make_unique<Pending>(Pending{std::move(fn), true});
  const char* argv[2] = {"SUBSCRIBE", channel.data()};
  size_t lens[2] = {9, channel.size()};
  if (redisAsyncCommandArgv(ac_, &RedisLink::on_reply, p.get(), 2, argv, lens) != REDIS_OK) return false;
  subscriptions_.push_back(std::move(p));
  return true;
}

void RedisLink::on_reply(redisAsyncContext* ac, void* reply, void* privdata) {
  auto* p = static_cast<Pending*>(privdata);
  if (!p) return;
  auto* self = static_cast<RedisLink*>(ac->data);
  auto* r = static_cast<redisReply*>(reply);
  if (p->persistent) {
    if (self && r) p->fn(r);
    return;
  }
  if (self) p->fn(r);
  delete p;
}

void RedisLink::on_connect(const redisAsyncContext* ac, int status) {
  auto* self = static_cast<RedisLink*>(ac->data);
  if (!self || status == REDIS_OK) return;
  // hiredis frees the context after this returns.
  std::string why = ac->errstr;
  self->ac_ = nullptr;
  self->ready_ = false;
  net::post(self->io_, [self, why] { self->fail(why); });
}

void RedisLink::on_disconnect(const redisAsyncContext* ac, int status) {
  auto* self = static_cast<RedisLink*>(ac->data);
  if (!self) return;
  std::string why = status == REDIS_OK ? "closed" : (ac->errstr[0] ? ac->errstr : "connection lost");
  self->ac_ = nullptr;
  self->ready_ = false;
  net::post(self->io_, [self, why] { self->fail(why); });
}

void RedisLink::fail(std::string why) {
  ready_ = false;
  if (auto lost = std::exchange(on_lost_, nullptr)) lost(std::move(why));
}

}  // namespace zestrel::relay
