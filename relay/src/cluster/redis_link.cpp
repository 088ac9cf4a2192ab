#include "cluster/redis_link.hpp"

#include <hiredis/async.h>
#include <hiredis/hiredis.h>
#include <sys/socket.h>

#include <cerrno>

#include <stdlib.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <openssl/ssl.h>
#include <charconv>
#include <cstring>

// hiredis exports this (it runs the callbacks of the replies its reader holds) without declaring it.
extern "C" void redisProcessCallbacks(redisAsyncContext* ac);

namespace zestrel::relay {

namespace net = boost::asio;

std::string RedisUrl::shown() const {
  return std::string(tls ? "rediss" : "redis") + (cluster ? "+cluster://" : "://") + (user.empty() ? "" : user + "@") + host + ":" + std::to_string(port) +
         (db ? "/" + std::to_string(db) : "");
}

std::vector<std::string> RedisUrl::auth() const {
  if (password.empty()) return {};
  if (user.empty()) return {"AUTH", password};
  return {"AUTH", user, password};
}

std::optional<RedisUrl> parse_redis_url(std::string_view url) {
  RedisUrl out;
  constexpr std::string_view scheme = "redis://", tls_scheme = "rediss://";
  constexpr std::string_view cluster_scheme = "redis+cluster://", tls_cluster_scheme = "rediss+cluster://";
  if (url.substr(0, tls_cluster_scheme.size()) == tls_cluster_scheme) {
    out.tls = out.cluster = true;
    url.remove_prefix(tls_cluster_scheme.size());
  } else if (url.substr(0, cluster_scheme.size()) == cluster_scheme) {
    out.cluster = true;
    url.remove_prefix(cluster_scheme.size());
  } else if (url.substr(0, tls_scheme.size()) == tls_scheme) {
    out.tls = true;
    url.remove_prefix(tls_scheme.size());
  } else if (url.substr(0, scheme.size()) == scheme) {
    url.remove_prefix(scheme.size());
  } else {
    return std::nullopt;
  }
  if (auto at = url.rfind('@'); at != std::string_view::npos) {
    std::string_view cred = url.substr(0, at);
    url.remove_prefix(at + 1);
    // "user:password", ":password", or "user" alone (its password given elsewhere).
    auto colon = cred.find(':');
    out.user = std::string(cred.substr(0, colon));
    if (colon != std::string_view::npos) out.password = std::string(cred.substr(colon + 1));
  }
  std::string_view hostport = url.substr(0, url.find('/'));
  if (auto slash = url.find('/'); slash != std::string_view::npos) {
    std::string_view db = url.substr(slash + 1);
    if (!db.empty()) {
      auto [p, ec] = std::from_chars(db.data(), db.data() + db.size(), out.db);
      if (ec != std::errc() || p != db.data() + db.size() || out.db < 0) return std::nullopt;
    }
    if (out.cluster && out.db != 0) return std::nullopt;  // a Redis Cluster has database 0 only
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
    if ((url.password.empty() || ask(url.auth())) &&
        (url.db == 0 || ask({"SELECT", std::to_string(url.db)})))
      ask({"PING"});
  }
  redisFree(c);
  return why;
}

// ---- TLS to the engine ---------------------------------------------------------------------------

std::shared_ptr<net::ssl::context> engine_tls(const std::string& ca_file, const std::string& cert,
                                              const std::string& key, std::string& error) {
  auto ctx = std::make_shared<net::ssl::context>(net::ssl::context::tls_client);
  boost::system::error_code ec;
  ctx->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                   net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 | net::ssl::context::no_tlsv1_1);
  if (ca_file.empty())
    ctx->set_default_verify_paths(ec);
  else
    ctx->load_verify_file(ca_file, ec);
  if (ec) {
    error = "cannot load the engine's certificate authorities" + (ca_file.empty() ? "" : " from " + ca_file) + ": " + ec.message();
    return nullptr;
  }
  if (!cert.empty()) {
    ctx->use_certificate_chain_file(cert, ec);
    if (!ec) ctx->use_private_key_file(key, net::ssl::context::pem, ec);
    if (ec) {
      error = "cannot load the engine client certificate " + cert + " or its key " + key + ": " + ec.message();
      return nullptr;
    }
  }
  ctx->set_verify_mode(net::ssl::verify_peer);
  return ctx;
}

// A TLS session to the engine whose plain side is a Unix socket in a folder of this process's own
// (mode 700, removed once hiredis is connected): hiredis talks to that socket, and the tunnel
// carries the bytes both ways.
class TlsTunnel : public std::enable_shared_from_this<TlsTunnel> {
 public:
  using Opened = std::function<void(std::string path, std::string why)>;
  TlsTunnel(net::io_context& io, net::ssl::context& ctx, std::string host, int port, std::chrono::milliseconds limit)
      : resolver_(io), tls_(io, ctx), timer_(io), acceptor_(io), plain_(io), host_(std::move(host)), port_(port),
        limit_(limit) {}

  void open(Opened done) {
    done_ = std::move(done);
    auto self = shared_from_this();
    timer_.expires_after(limit_);
    timer_.async_wait([self](const boost::system::error_code& ec) {
      if (!ec) self->failed("no TLS session within " + std::to_string(self->limit_.count()) + " ms");
    });
    resolver_.async_resolve(host_, std::to_string(port_), [self](const boost::system::error_code& ec,
                                                                 net::ip::tcp::resolver::results_type found) {
      if (ec) return self->failed(ec.message());
      net::async_connect(self->tls_.next_layer(), found, [self](const boost::system::error_code& ec2, const auto&) {
        if (ec2) return self->failed(ec2.message());
        self->handshake();
      });
    });
  }

  void close() {
    done_ = nullptr;
    boost::system::error_code ec;
    timer_.cancel();
    resolver_.cancel();
    acceptor_.close(ec);
    plain_.close(ec);
    tls_.next_layer().close(ec);
    forget_path();
  }

 private:
  void handshake() {
    boost::system::error_code ec;
    net::ip::make_address(host_, ec);
    if (ec) SSL_set_tlsext_host_name(tls_.native_handle(), host_.c_str());  // SNI for names only
    tls_.set_verify_callback(net::ssl::host_name_verification(host_));
    tls_.async_handshake(net::ssl::stream_base::client, [self = shared_from_this()](const boost::system::error_code& e) {
      if (e) return self->failed(e.message());
      self->listen();
    });
  }

  void listen() {
    timer_.cancel();
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/zestrel-relay-XXXXXX";
    if (!mkdtemp(tmpl.data())) return failed(std::string("no folder for the engine socket: ") + std::strerror(errno));
    dir_ = tmpl;
    path_ = dir_ + "/engine.sock";
    boost::system::error_code ec;
    net::local::stream_protocol::endpoint ep(path_);
    acceptor_.open(ep.protocol(), ec);
    if (!ec) acceptor_.bind(ep, ec);
    if (!ec) acceptor_.listen(1, ec);
    if (ec) return failed("cannot listen for the engine socket: " + ec.message());
    acceptor_.async_accept(plain_, [self = shared_from_this()](const boost::system::error_code& e) {
      boost::system::error_code ignored;
      self->acceptor_.close(ignored);
      self->forget_path();
      if (e) return self->close();
      self->up();
      self->down();
    });
    if (auto done = std::exchange(done_, nullptr)) done(path_, {});
  }

  void failed(std::string why) {
    auto done = std::exchange(done_, nullptr);
    close();
    if (done) done({}, std::move(why));
  }

  void forget_path() {
    if (!path_.empty()) ::unlink(path_.c_str());
    if (!dir_.empty()) ::rmdir(dir_.c_str());
    path_.clear();
    dir_.clear();
  }

  // hiredis -> engine
  void up() {
    plain_.async_read_some(net::buffer(to_engine_), [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
      if (ec) return self->close();
      net::async_write(self->tls_, net::buffer(self->to_engine_, n), [self](const boost::system::error_code& e, std::size_t) {
        if (e) return self->close();
        self->up();
      });
    });
  }
  // engine -> hiredis
  void down() {
    tls_.async_read_some(net::buffer(to_link_), [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
      if (ec) return self->close();
      net::async_write(self->plain_, net::buffer(self->to_link_, n), [self](const boost::system::error_code& e, std::size_t) {
        if (e) return self->close();
        self->down();
      });
    });
  }

  net::ip::tcp::resolver resolver_;
  net::ssl::stream<net::ip::tcp::socket> tls_;
  net::steady_timer timer_;
  net::local::stream_protocol::acceptor acceptor_;
  net::local::stream_protocol::socket plain_;
  std::string host_;
  int port_;
  std::chrono::milliseconds limit_;
  Opened done_;
  std::string dir_, path_;
  char to_engine_[16 * 1024];
  char to_link_[64 * 1024];
};

// ---- the event hooks hiredis asks for, on Asio -------------------------------------------------

struct RedisLink::Hooks : std::enable_shared_from_this<Hooks> {
  Hooks(net::io_context& io, int fd) : sd(io, fd) {}
  net::posix::stream_descriptor sd;
  redisAsyncContext* ac = nullptr;
  bool want[2] = {false, false};   // read, write
  bool armed[2] = {false, false};
  bool dead = false;

  // Replies are read here, up to the socket's end, so that a wait only ever follows a read that
  // left nothing behind (Asio waits for the next edge). Writing is hiredis's: a write that could not
  // finish waits for the socket to turn writable.
  void start(int dir) {
    if (dead || !want[dir] || armed[dir]) return;
    armed[dir] = true;
    net::post(sd.get_executor(), [self = shared_from_this(), dir] { self->run(dir, {}); });
  }
  void wait(int dir) {
    if (dead || !want[dir] || armed[dir]) return;
    armed[dir] = true;
    sd.async_wait(dir == 0 ? net::posix::descriptor_base::wait_read : net::posix::descriptor_base::wait_write,
                  [self = shared_from_this(), dir](const boost::system::error_code& ec) { self->run(dir, ec); });
  }
  void run(int dir, const boost::system::error_code& ec) {
    armed[dir] = false;
    if (ec || dead || !want[dir]) return;
    if (dir == 1) {
      redisAsyncHandleWrite(ac);
      wait(1);
      return;
    }
    const bool more = read_some();
    if (more)
      start(0);
    else
      wait(0);
  }
  // True when the read filled the buffer (more may wait).
  bool read_some() {
    if (!(ac->c.flags & REDIS_CONNECTED)) {
      redisAsyncHandleRead(ac);
      return false;
    }
    const ssize_t n = ::recv(sd.native_handle(), buf, sizeof buf, 0);
    if (n > 0) {
      if (redisReaderFeed(ac->c.reader, buf, static_cast<size_t>(n)) != REDIS_OK) {
        redisAsyncHandleRead(ac);  // hiredis reports the fault and disconnects
        return false;
      }
      auto* link = static_cast<RedisLink*>(ac->data);
      if (link && link->pushes_)
        link->drain_pushes();
      else
        redisProcessCallbacks(ac);
      return !dead && static_cast<std::size_t>(n) == sizeof buf;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (n < 0 && errno == EINTR) return true;
    redisAsyncHandleRead(ac);  // the end or an error: hiredis reads it again and disconnects
    return false;
  }
  char buf[64 * 1024];
  static Hooks* of(void* p) { return static_cast<Hooks*>(p); }
  static void add_read(void* p) { of(p)->want[0] = true, of(p)->start(0); }
  static void del_read(void* p) { of(p)->want[0] = false; }
  static void add_write(void* p) {
    Hooks* h = of(p);
    h->want[1] = true;
    // A connect in progress is complete when the socket turns writable; until then, wait.
    if (h->ac->c.flags & REDIS_CONNECTED)
      h->start(1);
    else
      h->wait(1);
  }
  static void del_write(void* p) { of(p)->want[1] = false; }
  static void cleanup(void* p) {
    Hooks* h = of(p);
    h->dead = true;
    boost::system::error_code ec;
    h->sd.cancel(ec);
    h->sd.release();  // hiredis closes its own socket
  }
};

RedisLink::RedisLink(net::io_context& io, RedisUrl url, std::shared_ptr<net::ssl::context> tls)
    : io_(io), url_(std::move(url)), watchdog_(io), tls_(std::move(tls)) {}

RedisLink::~RedisLink() {
  watchdog_.cancel();
  if (tunnel_) tunnel_->close();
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
  pushes_ = nullptr;
  abandoned_.clear();
  owed_ = 0;
  progress_ = std::chrono::steady_clock::now();
  const std::uint64_t attempt = ++attempt_;
  if (tunnel_) {
    tunnel_->close();
    tunnel_.reset();
  }
  if (tls_) {
    const auto limit = limit_.count() > 0 ? limit_ : std::chrono::milliseconds(3000);
    tunnel_ = std::make_shared<TlsTunnel>(io_, *tls_, url_.host, url_.port, limit);
    tunnel_->open([this, attempt](std::string path, std::string why) {
      if (attempt != attempt_) return;
      if (!why.empty()) {
        fail("TLS: " + why);
        return;
      }
      attach(redisAsyncConnectUnix(path.c_str()));
    });
    return;
  }
  attach(redisAsyncConnect(url_.host.c_str(), url_.port));
}

void RedisLink::attach(redisAsyncContext* ac) {
  ac_ = ac;
  progress_ = std::chrono::steady_clock::now();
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
  if (!url_.password.empty()) queue(url_.auth(), check);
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
  // Every command carries a callback, also when its answer is dropped: the answers still owed
  // tell a stalled server from a quiet one.
  auto* p = new Pending{std::move(fn), false};
  int rc = redisAsyncCommandArgv(ac_, &RedisLink::on_reply, p, static_cast<int>(args.size()), pv, pl);
  if (rc != REDIS_OK) {
    delete p;
    return false;
  }
  if (owed_++ == 0) progress_ = std::chrono::steady_clock::now();
  return true;
}

void RedisLink::heard() { progress_ = std::chrono::steady_clock::now(); }

void RedisLink::watch(std::chrono::milliseconds limit, bool quiet_is_dead) {
  limit_ = limit;
  quiet_is_dead_ = quiet_is_dead;
  check(std::chrono::steady_clock::now());
}

void RedisLink::check(std::chrono::steady_clock::time_point due) {
  const auto now = std::chrono::steady_clock::now();
  if (now - due > limit_ / 2) {
    // The check itself came late: this process was stopped or starved, and the silence is its
    // own. Whatever the server sent meanwhile is read before the next check.
    progress_ = now;
  } else if (ac_ && (!ready_ || owed_ > 0 || quiet_is_dead_) && now - progress_ > limit_) {
    abandon(std::string(ready_ ? "no answer" : "no connection") + " within " + std::to_string(limit_.count()) +
            " ms");
  }
  const auto next = now + limit_ / 4;
  watchdog_.expires_at(next);
  watchdog_.async_wait([this, next](const boost::system::error_code& ec) {
    if (!ec) check(next);
  });
}

void RedisLink::abandon(std::string why) {
  redisAsyncContext* ac = ac_;
  if (!ac) return;
  abandoned_ = why;
  ready_ = false;
  ac_ = nullptr;
  // Frees the context at once (a disconnect would wait for the answers owed): the callbacks that
  // wait get no reply, and the socket is closed.
  redisAsyncFree(ac);
  net::post(io_, [this, why] { fail(why); });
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

bool RedisLink::ssubscribe(std::string_view channel, ReplyFn fn) {
  if (!ac_ || !ready_) return false;
  // hiredis keeps this callback queued until the context is freed (then it runs without a reply):
  // the replies themselves are read by drain_pushes.
  auto p = std::make_unique<Pending>(Pending{[](redisReply*) {}, true});
  const char* argv[2] = {"SSUBSCRIBE", channel.data()};
  size_t lens[2] = {10, channel.size()};
  if (redisAsyncCommandArgv(ac_, &RedisLink::on_reply, p.get(), 2, argv, lens) != REDIS_OK) return false;
  subscriptions_.push_back(std::move(p));
  pushes_ = std::move(fn);
  return true;
}

void RedisLink::drain_pushes() {
  redisAsyncContext* ac = ac_;
  while (ac && ac_ == ac && pushes_) {
    void* reply = nullptr;
    if (redisReaderGetReply(ac->c.reader, &reply) != REDIS_OK) {
      abandon("unreadable reply");
      return;
    }
    if (!reply) return;
    heard();
    // The callback may give the link up (ac_ then changes): the reply is this loop's to free.
    ReplyFn fn = pushes_;
    fn(static_cast<redisReply*>(reply));
    freeReplyObject(reply);
  }
}

void RedisLink::on_reply(redisAsyncContext* ac, void* reply, void* privdata) {
  auto* p = static_cast<Pending*>(privdata);
  if (!p) return;
  auto* self = static_cast<RedisLink*>(ac->data);
  auto* r = static_cast<redisReply*>(reply);
  if (p->persistent) {
    if (self && r) {
      self->heard();
      p->fn(r);
    }
    return;
  }
  if (self) {
    if (self->owed_ > 0) --self->owed_;
    if (r) self->heard();
    if (p->fn) p->fn(r);
  }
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
  std::string why = !self->abandoned_.empty() ? self->abandoned_
                    : status == REDIS_OK     ? "closed"
                                             : (ac->errstr[0] ? ac->errstr : "connection lost");
  self->ac_ = nullptr;
  self->ready_ = false;
  net::post(self->io_, [self, why] { self->fail(why); });
}

void RedisLink::fail(std::string why) {
  ready_ = false;
  if (auto lost = std::exchange(on_lost_, nullptr)) lost(std::move(why));
}

}  // namespace zestrel::relay
