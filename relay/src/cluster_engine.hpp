#pragma once
// The relay's link to the cluster's shared engine (Redis): one connection for commands and
// publishing, one subscribed to this instance's channel. Both reconnect by themselves.
//
// What the engine holds (every key starts with "zestrel:"; codes, secrets and client addresses
// appear only as keyed hashes, see ClusterKey):
//   s:<hcode>        the live session: "<home> <state> <mac>" (state written by the home), with a
//                    TTL that the home keeps pushing ahead
//   e:<hcode>        an ended session: "expired|ended <hsecret>... <mac>" for --ended-memory
// (the MAC, under the cluster's key, covers the record, its kind and its key)
//   owner:<haddr>    sorted set of the sessions an address opened (score: expiry, ms)
//   sessions         sorted set of every live session (score: expiry, ms)
//   live             sorted set of the running instances (score: expiry, ms)
//   mj:a:<haddr>, mj:g   code-only join buckets, per address and in total
// and each instance's channel "zestrel:i:<id>" carries the frames of sockets that live on one
// instance and belong to a session homed on another. An instance's id is its name and a random
// value of this start ("<name>~<hex>"): a restart under the same name is another instance to the
// cluster, so nothing sealed for the one before opens on it.
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "deadline.hpp"
#include "redis_link.hpp"
#include "sealing.hpp"

namespace zestrel::relay {

// A reply reduced to what the scripts give back: nil, an integer, a string or an array of these.
struct EngineValue {
  enum Kind { nil, integer, string, array, error } kind = nil;
  long long n = 0;
  std::string s;
  std::vector<EngineValue> items;
  static EngineValue of(const redisReply* r);
};

class ClusterEngine {
 public:
  using Result = std::function<void(std::optional<EngineValue>)>;  // nothing: the engine is away

  // `frames_key`: the cluster's shared key; frames between instances are sealed under it.
  // `tls`: for a rediss:// engine (see engine_tls).
  ClusterEngine(boost::asio::io_context& io, RedisUrl url, std::string name, std::string frames_key,
                std::shared_ptr<boost::asio::ssl::context> tls = nullptr);
  // Why the link last failed (empty if it never did).
  const std::string& last_error() const { return last_error_; }
  // `message` gets each payload published to this instance, and whether it is stale (it was
  // sent longer ago than a live frame may take: it sat in the engine, or in this process while
  // it was stopped); `restored` runs after the link came back from a loss (not on the first
  // connect).
  using Message = std::function<void(std::string_view payload, bool stale)>;
  void start(Message message, std::function<void()> restored);

  bool up() const { return cmd_.connected() && sub_.connected() && subscribed_; }
  // This start's identity in the cluster ("<name>~<hex>"), and the name it was given.
  const std::string& instance() const { return id_; }
  const std::string& name() const { return name_; }
  // Payloads dropped: not sealed for this instance (forged, altered, replayed), or stale.
  std::uint64_t dropped_forged() const { return dropped_forged_; }
  std::uint64_t dropped_stale() const { return dropped_stale_; }
  // The last heartbeat's round trip, in µs (negative before the first).
  std::int64_t round_trip_us() const { return round_trip_us_; }
  std::size_t live_instances() const { return live_instances_; }
  std::size_t cluster_sessions() const { return cluster_sessions_; }
  // Which instances are running, as of the last heartbeat; only meaningful while live_known().
  bool live_known() const;
  bool is_live(const std::string& instance) const { return live_names_.count(instance) != 0; }
  // Stops counting this instance as running (when it shuts down).
  void leave();
  static constexpr std::string_view prefix() { return "zestrel:"; }

  // Sends `payload` to another instance; `delivered` (optional) learns how many subscribers got it
  // (0: that instance is not listening), or nothing when the engine is away.
  void publish(std::string_view instance, std::string_view payload,
               std::function<void(std::optional<long long>)> delivered = nullptr);
  // Runs one of the scripts below with its arguments.
  void run(std::string_view script, const std::vector<std::string_view>& args, Result done = nullptr);
  void get_both(std::string_view key1, std::string_view key2, Result done);

  // The scripts. ARGV[1] is always the key prefix.
  static const char* const kCreate;     // prefix owner max_owner max_total ttl (hcode record)...
  static const char* const kUpdate;     // prefix hcode home record ttl owner
  static const char* const kClaim;      // prefix hcode old_home old_record new_record ttl
  static const char* const kEnd;        // prefix hcode home ended memory owner
  static const char* const kManual;     // prefix haddr a_rate a_burst g_rate g_burst take(0|1)
  static const char* const kHeartbeat;  // prefix instance expiry_ms

 private:
  void connect_cmd();
  void connect_sub();
  void lost(const char* which, const std::string& why);
  void retry(Deadline& d, std::chrono::milliseconds& backoff, std::function<void()> again);
  void became_up();
  void heartbeat();
  static void finish(redisReply* r, const Result& done);
  // The engine's clock (ms), as estimated from this instance's; 0 while unknown.
  std::int64_t engine_now() const;
  void on_payload(std::string_view sealed);

  boost::asio::io_context& io_;
  std::string name_;
  std::string id_;
  std::string channel_;
  Sealer sealer_;
  RedisLink cmd_, sub_;
  Deadline cmd_retry_, sub_retry_, beat_;
  std::chrono::milliseconds cmd_backoff_{250}, sub_backoff_{250};
  bool subscribed_ = false;
  bool was_up_ = false;   // for the log: announce each loss and each return once
  bool ever_up_ = false;
  std::size_t live_instances_ = 0, cluster_sessions_ = 0;
  std::unordered_set<std::string> live_names_;
  std::chrono::steady_clock::time_point beat_seen_{};
  int beats_since_up_ = 0;
  Message on_message_;
  std::optional<std::int64_t> clock_offset_;  // engine clock minus this one's steady clock, in ms
  std::uint64_t dropped_forged_ = 0, dropped_stale_ = 0;
  std::int64_t round_trip_us_ = -1;
  std::string last_error_;
  std::function<void()> on_restored_;
  std::unordered_map<const char*, std::string> shas_;  // script -> its SHA-1, for EVALSHA
};

}  // namespace zestrel::relay
