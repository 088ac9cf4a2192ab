#pragma once
// The relay's link to the cluster's shared engine: one Redis server, or a Redis Cluster
// (redis+cluster://). Per engine shard (the one server, or each master of the Redis Cluster) one
// connection carries commands and publishing and one is subscribed to this instance's channel on
// that shard. All reconnect by themselves; a Redis Cluster's masters are found with CLUSTER SLOTS
// at start, every 2 s, and whenever a node answers MOVED or ASK or a link breaks.
//
// What the engine holds (every key starts with "zestrel:"; codes, secrets and client addresses
// appear only as keyed hashes, see ClusterKey). Each key carries a hash tag ("{...}") so that
// every script touches keys of one Redis Cluster slot only:
//   {<hcode>}:s      the live session: "<home> <state> <mac>" (state written by the home), with a
//                    TTL that the home keeps pushing ahead
//   {<hcode>}:e      an ended session: "expired|ended <hsecret>... <mac>" for --ended-memory
// (the MAC, under the cluster's key, covers the record, its kind and its code hash)
//   {a:<haddr>}:owner   sorted set of the sessions an address opened (score: expiry, ms)
//   {a:<haddr>}:mj      the address's code-only join bucket
//   {g}:sessions     sorted set of every live session (score: expiry, ms)
//   {g}:live         sorted set of the running instances (score: expiry, ms)
//   {g}:mj           the code-only join bucket of the whole cluster
// The "{g}" keys share one slot: one shard holds the cluster-wide counts (see relay/CLUSTER.md).
//
// Each instance listens on one channel per shard: "zestrel:i:<id>" on a single server,
// "zestrel:{i:<id>/<n>}" with sharded publish/subscribe on a Redis Cluster, n picked so that the
// channel's slot lies on that shard. They carry the frames of sockets that live on one instance
// and belong to a session homed on another; a socket's frames always take the same shard ("lane"),
// so that they stay in order (a lane whose channel moves to another shard holds its frames until
// they can go on in order, see Outlane). An instance's id is its name and a random value of this
// start ("<name>~<hex>"): a restart under the same name is another instance to the cluster, and
// every payload is sealed for the channel it is published on, so nothing sealed for the one before
// opens on it.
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
#include <algorithm>
#include <deque>
#include <vector>

#include "core/deadline.hpp"
#include "cluster/redis_link.hpp"
#include "cluster/sealing.hpp"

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

  bool up() const;
  bool sharded() const { return url_.cluster; }
  // How many lanes frames between two instances may take (the engine's shards).
  std::size_t lanes() const { return std::max<std::size_t>(1, masters_.size()); }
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

  // Sends `payload` to another instance on lane `lane` (taken modulo lanes()); `delivered`
  // (optional) learns how many subscribers got it (0: that instance is not listening), or nothing
  // when the engine is away.
  void publish(std::string_view instance, std::size_t lane, std::string_view payload,
               std::function<void(std::optional<long long>)> delivered = nullptr);
  // Runs one of the scripts below on its keys (all in one slot) and arguments.
  void run(std::string_view script, const std::vector<std::string_view>& keys,
           const std::vector<std::string_view>& args, Result done = nullptr);
  // A plain command about `key` (its first argument after the name is usually the key).
  void call(std::string_view key, const std::vector<std::string_view>& args, Result done = nullptr);
  void get_both(std::string_view key1, std::string_view key2, Result done);

  // Keys (see above).
  static std::string session_key(std::string_view hcode) { return std::string(prefix()) + "{" + std::string(hcode) + "}:s"; }
  static std::string ended_key(std::string_view hcode) { return std::string(prefix()) + "{" + std::string(hcode) + "}:e"; }
  static std::string owner_key(std::string_view haddr) { return std::string(prefix()) + "{a:" + std::string(haddr) + "}:owner"; }
  static std::string addr_bucket_key(std::string_view haddr) { return std::string(prefix()) + "{a:" + std::string(haddr) + "}:mj"; }
  static std::string sessions_key() { return std::string(prefix()) + "{g}:sessions"; }
  static std::string live_key() { return std::string(prefix()) + "{g}:live"; }
  static std::string global_bucket_key() { return std::string(prefix()) + "{g}:mj"; }
  // The Redis Cluster slot of a key (CRC16 of its hash tag, or of the whole key without one).
  static unsigned slot_of(std::string_view key);

  // The scripts: KEYS / ARGV.
  static const char* const kReserve;    // session ended / record ttl
  static const char* const kList;       // a sorted set / member max ttl: 0 when full
  static const char* const kUpdate;     // session / home record ttl
  static const char* const kLive;       // live / instance
  static const char* const kClaim;      // session / old_home old_record new_record ttl
  static const char* const kEnd;        // session ended / home ended_record memory
  static const char* const kBucket;     // bucket / rate burst take(0|1)
  static const char* const kHeartbeat;  // live sessions / instance expiry_ms

 private:
  // One engine shard: the single server, or one master of a Redis Cluster. Shards are never
  // dropped (their links may have callbacks queued); one that is no longer a master goes idle.
  struct Shard {
    Shard(boost::asio::io_context& io, const RedisUrl& url, const std::shared_ptr<boost::asio::ssl::context>& tls)
        : cmd(io, url, tls), sub(io, url, tls), cmd_retry(io), sub_retry(io), resubscribe(io) {}
    std::string addr;  // host:port
    RedisLink cmd, sub;
    Deadline cmd_retry, sub_retry;
    std::chrono::milliseconds cmd_backoff{250}, sub_backoff{250};
    bool active = false;      // the server, or a master in the current slot map
    bool cmd_running = false, sub_running = false;  // a connect, or a retry, is under way
    bool subscribed = false;
    std::string channel;      // this instance's channel here
    Deadline resubscribe;     // after the channel's slot moved away: subscribe where it is now
  };

  // Payloads for one lane of another instance. They leave at once while the lane's channel stays
  // where it is. When it moves (its slot went to another master, or the masters changed), the lane
  // holds what comes until the payloads in flight are answered, the slot map is fresh and the other
  // instance listens on the lane's new channel; then what it held leaves, in order.
  struct Outgoing {
    std::string payload;
    std::int64_t sent = 0;  // the engine's clock, ms
    std::function<void(std::optional<long long>)> delivered;
  };
  struct Outlane {
    explicit Outlane(boost::asio::io_context& io) : check(io) {}
    std::string instance;
    std::size_t lane = 0;
    std::string channel;  // where its payloads go
    std::size_t in_flight = 0;
    bool held = false;
    bool moved = false;   // a node answered MOVED: wait for a slot map without that channel there
    std::chrono::steady_clock::time_point held_since{};
    std::deque<Outgoing> retry, queue;  // answered MOVED (in order), and published while held
    Deadline check;
  };

  Shard& shard_at(const std::string& host, int port);
  void activate(Shard& s);
  void connect_cmd(Shard& s);
  void connect_sub(Shard& s);
  void on_push(Shard& s, redisReply* r);
  void lost(const char* which, const std::string& why);
  void retry(Deadline& d, std::chrono::milliseconds& backoff, std::function<void()> again);
  void became_up();
  void heartbeat();
  static void finish(redisReply* r, const Result& done);
  // The engine's clock (ms), as estimated from this instance's; 0 while unknown.
  std::int64_t engine_now() const;
  void on_payload(std::string_view channel, std::string_view sealed);
  void subscribe(Shard& s);
  void channel_gone(Shard& s);
  Outlane& outlane(std::string_view instance, std::size_t lane);
  void transmit(Outlane& o, Outgoing q);
  void hold(Outlane& o);
  void check_held(Outlane& o);
  void release(Outlane& o);

  // Redis Cluster: the slot map.
  void connect_seed();
  void discover();
  void apply_slots(const redisReply* r);
  Shard* shard_for(unsigned slot) const;
  Shard* shard_by_addr(std::string_view addr) const;
  const std::string& channel_for(const std::string& instance, std::size_t lane);
  // Sends a command to the shard of `slot`, following one MOVED or ASK, and trying again a little
  // later on TRYAGAIN (a command about several keys of a slot that is being moved).
  bool send(unsigned slot, std::shared_ptr<std::vector<std::string>> args, RedisLink::ReplyFn fn, int attempt = 0);
  RedisLink::ReplyFn follow(unsigned slot, std::shared_ptr<std::vector<std::string>> args, RedisLink::ReplyFn fn,
                            int attempt, bool redirected_once);
  bool redirected(redisReply* r, unsigned slot, const std::shared_ptr<std::vector<std::string>>& args,
                  const RedisLink::ReplyFn& fn, int attempt);

  boost::asio::io_context& io_;
  RedisUrl url_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
  std::string name_;
  std::string id_;
  Sealer sealer_;
  std::vector<std::unique_ptr<Shard>> shards_;
  std::vector<Shard*> masters_;            // the lanes, in address order
  std::vector<std::uint8_t> slot_owner_;   // slot -> index in masters_ (255: nobody)
  std::unordered_map<std::string, std::vector<std::string>> channels_;  // instance -> channel per lane
  std::unordered_map<std::string, std::unique_ptr<Outlane>> outlanes_;  // by "<instance>/<lane>"
  std::uint64_t map_version_ = 0;          // counts the slot maps applied
  std::unique_ptr<RedisLink> seed_;        // the URL's node, for the slot map
  Deadline seed_retry_;
  std::chrono::milliseconds seed_backoff_{250};
  bool discovering_ = false;
  Deadline beat_;
  bool was_up_ = false;   // for the log: announce each loss and each return once
  bool ever_up_ = false;
  std::size_t live_instances_ = 0, cluster_sessions_ = 0;
  std::unordered_set<std::string> live_names_;
  std::chrono::steady_clock::time_point beat_seen_{};
  int beats_since_up_ = 0;
  int beats_ = 0;
  Message on_message_;
  std::optional<std::int64_t> clock_offset_;  // engine clock minus this one's steady clock, in ms
  std::uint64_t dropped_forged_ = 0, dropped_stale_ = 0;
  std::int64_t round_trip_us_ = -1;
  std::string last_error_;
  std::function<void()> on_restored_;
  std::unordered_map<const char*, std::string> shas_;  // script -> its SHA-1, for EVALSHA
};

}  // namespace zestrel::relay
