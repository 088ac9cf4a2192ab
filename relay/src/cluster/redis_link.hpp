#pragma once
// A connection to Redis that runs on the relay's one Asio thread: hiredis's async client, with
// Asio waiting on its socket. Commands issued during one turn of the loop leave in one write.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct redisReply;
struct redisAsyncContext;

namespace zestrel::relay {

// redis://[[USER]:PASSWORD@]HOST[:PORT][/DB] (USER: an ACL user, Redis 6 and later), or
// rediss://... for TLS; redis+cluster://... (rediss+cluster://...) names one node of a Redis
// Cluster, whose other nodes are found from it (no /DB there).
struct RedisUrl {
  bool tls = false;
  bool cluster = false;
  std::string host;
  int port = 6379;
  std::string user;
  std::string password;
  int db = 0;
  // The URL as it may be logged: without the password.
  // The AUTH command the URL asks for (empty: none).
  std::vector<std::string> auth() const;
  std::string shown() const;
};
std::optional<RedisUrl> parse_redis_url(std::string_view url);

// Connects once, with a time-out, and checks the server answers (AUTH, SELECT, PING). Empty on
// success, otherwise the reason. Plain connections only.
std::string probe_redis(const RedisUrl& url, int timeout_ms);

// The TLS settings of a rediss:// engine: the server's certificate is checked against `ca_file`
// (or the system's authorities) and the URL's host; `cert`/`key` are this client's, for a server
// that asks for one. Nothing, with `error` set, when a file is unusable.
std::shared_ptr<boost::asio::ssl::context> engine_tls(const std::string& ca_file, const std::string& cert,
                                                      const std::string& key, std::string& error);

class TlsTunnel;

class RedisLink {
 public:
  // `reply` is null when the connection went away before the answer came.
  using ReplyFn = std::function<void(redisReply* reply)>;

  // `tls`: for a rediss:// URL. hiredis 0.14 has no TLS of its own: the link runs TLS to the
  // server itself (OpenSSL through Asio) and gives hiredis the plain side over a private Unix
  // socket of this process.
  RedisLink(boost::asio::io_context& io, RedisUrl url, std::shared_ptr<boost::asio::ssl::context> tls = nullptr);
  ~RedisLink();
  RedisLink(const RedisLink&) = delete;
  RedisLink& operator=(const RedisLink&) = delete;

  // Starts connecting (AUTH and SELECT are sent first when the URL asks for them). `ready` runs
  // once the server answered; `lost` runs once when the connection fails or breaks, with the
  // reason. After `lost`, `connect` may be called again.
  void connect(std::function<void()> ready, std::function<void(std::string)> lost);
  bool connected() const { return ready_; }

  // A link that cannot finish connecting within `limit`, that waits longer than `limit` for an
  // answer, or (with `quiet_is_dead`, for a subscribed link whose owner makes sure something
  // arrives more often) hears nothing for that long, is given up: `lost` runs as for a broken one.
  // A stalled server or a silently cut path to it is found that way.
  void watch(std::chrono::milliseconds limit, bool quiet_is_dead);

  // Queues one command. Without `fn` the answer is read and dropped. False when not connected.
  bool command(const std::vector<std::string_view>& args, ReplyFn fn = nullptr);
  // For a subscribed connection: `fn` runs for every reply of the subscription, pushes included.
  bool subscribe(std::string_view channel, ReplyFn fn);
  // The same for a sharded channel (SSUBSCRIBE, Redis 7). hiredis 0.14 does not know that
  // command: from here on the link reads every reply itself and hands each to `fn` (errors
  // included), so nothing but the subscription may follow on this connection.
  bool ssubscribe(std::string_view channel, ReplyFn fn);
  // Gives the connection up at once (`lost` follows), as for a broken one.
  void drop(std::string why) { abandon(std::move(why)); }

 private:
  struct Hooks;
  // What hiredis carries for one command: the callback, and whether it stays for more replies.
  struct Pending {
    ReplyFn fn;
    bool persistent = false;
  };
  bool send(const std::vector<std::string_view>& args, ReplyFn fn);
  static void on_connect(const redisAsyncContext* ac, int status);
  static void on_disconnect(const redisAsyncContext* ac, int status);
  static void on_reply(redisAsyncContext* ac, void* reply, void* privdata);
  void fail(std::string why);
  void attach(redisAsyncContext* ac);
  void check(std::chrono::steady_clock::time_point due);
  void abandon(std::string why);
  void heard();
  void drain_pushes();

  boost::asio::io_context& io_;
  RedisUrl url_;
  redisAsyncContext* ac_ = nullptr;
  std::shared_ptr<Hooks> hooks_;
  bool ready_ = false;
  std::function<void()> on_ready_;
  std::function<void(std::string)> on_lost_;
  // A subscription's callback stays until the next connect (hiredis may call it while freeing).
  std::vector<std::unique_ptr<Pending>> subscriptions_;
  ReplyFn pushes_;  // set by ssubscribe: the link reads replies itself

  // Liveness: answers still owed, and the last sign of progress (an answer, a push, or the first
  // command after a quiet spell).
  std::chrono::milliseconds limit_{0};
  bool quiet_is_dead_ = false;
  std::size_t owed_ = 0;
  std::chrono::steady_clock::time_point progress_{};
  std::string abandoned_;  // why the link was given up, for `lost`
  boost::asio::steady_timer watchdog_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
  std::shared_ptr<TlsTunnel> tunnel_;
  std::uint64_t attempt_ = 0;  // which connect a tunnel's report belongs to
};

}  // namespace zestrel::relay
