#include "cluster_engine.hpp"

#include <hiredis/hiredis.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

#include <boost/asio/post.hpp>
#include <cstdio>

#include "metrics.hpp"
#include "secure_random.hpp"

namespace zestrel::relay {

namespace {

constexpr std::chrono::milliseconds kBeat{500};
constexpr std::chrono::milliseconds kLiveFor{2000};  // an instance silent this long is gone
constexpr std::chrono::milliseconds kMaxBackoff{2000};
// A link that owes an answer this long (or a subscription silent this long: the heartbeat sends
// this instance a keep-alive through the engine every beat) counts as lost.
constexpr std::chrono::milliseconds kAnswerWithin{1500};
// A payload sent longer ago than this is stale: what it carries for the live stream (moves, an
// opening socket) is dropped rather than delivered late in a burst.
constexpr std::int64_t kStaleAfterMs = 1500;
// A clock reading whose round trip took longer than this says little about the offset.
constexpr std::int64_t kClockRoundTripMs = 200;

std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

#define NOW_MS \
  "local t = redis.call('TIME') " \
  "local now = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000) "

// Keeps a session listed (in total and under its owner's address) until `now + ttl`.
#define LIST_SESSION(OWNER, H, TTL) \
  "redis.call('ZADD', p .. 'owner:' .. " OWNER ", now + " TTL ", " H ") " \
  "redis.call('PEXPIRE', p .. 'owner:' .. " OWNER ", " TTL ") " \
  "redis.call('ZADD', p .. 'sessions', now + " TTL ", " H ") "

}  // namespace

const char* const ClusterEngine::kCreate =
    "local p = ARGV[1] " NOW_MS
    "local owner = p .. 'owner:' .. ARGV[2] "
    "local ttl = tonumber(ARGV[5]) "
    "redis.call('ZREMRANGEBYSCORE', owner, '-inf', now) "
    "redis.call('ZREMRANGEBYSCORE', p .. 'sessions', '-inf', now) "
    "if redis.call('ZCARD', owner) >= tonumber(ARGV[3]) or "
    "   redis.call('ZCARD', p .. 'sessions') >= tonumber(ARGV[4]) then return -1 end "
    "for i = 6, #ARGV - 1, 2 do "
    "  local h = ARGV[i] "
    "  if redis.call('EXISTS', p .. 's:' .. h) == 0 and redis.call('EXISTS', p .. 'e:' .. h) == 0 then "
    "    redis.call('SET', p .. 's:' .. h, ARGV[i + 1], 'PX', ttl) "
    LIST_SESSION("ARGV[2]", "h", "ttl")
    "    return (i - 4) / 2 "
    "  end "
    "end "
    "return 0";

const char* const ClusterEngine::kUpdate =
    "local p = ARGV[1] " NOW_MS
    "local k = p .. 's:' .. ARGV[2] "
    "local home = ARGV[3] "
    "local ttl = tonumber(ARGV[5]) "
    "local cur = redis.call('GET', k) "
    "if cur and string.sub(cur, 1, #home + 1) ~= home .. ' ' then return 0 end "
    "redis.call('SET', k, ARGV[4], 'PX', ttl) "
    LIST_SESSION("ARGV[6]", "ARGV[2]", "ttl")
    "return 1";

const char* const ClusterEngine::kClaim =
    "local p = ARGV[1] " NOW_MS
    "local k = p .. 's:' .. ARGV[2] "
    "local cur = redis.call('GET', k) "
    "if not cur then return {0} end "
    "local sp = string.find(cur, ' ', 1, true) "
    "if not sp then return {0} end "
    "local home = string.sub(cur, 1, sp - 1) "
    "if home ~= ARGV[3] or cur ~= ARGV[4] then return {1} end "
    "local seen = redis.call('ZSCORE', p .. 'live', home) "
    "if seen and tonumber(seen) > now then return {2} end "
    "redis.call('SET', k, ARGV[5], 'PX', ARGV[6]) "
    "return {3}";

const char* const ClusterEngine::kEnd =
    "local p = ARGV[1] "
    "local k = p .. 's:' .. ARGV[2] "
    "local home = ARGV[3] "
    "local cur = redis.call('GET', k) "
    "if cur and string.sub(cur, 1, #home + 1) ~= home .. ' ' then return 0 end "
    "redis.call('DEL', k) "
    "redis.call('ZREM', p .. 'owner:' .. ARGV[6], ARGV[2]) "
    "redis.call('ZREM', p .. 'sessions', ARGV[2]) "
    "if tonumber(ARGV[5]) > 0 then redis.call('SET', p .. 'e:' .. ARGV[2], ARGV[4], 'PX', ARGV[5]) end "
    "return 1";

// Token buckets of code-only joins; "take" 0 only asks whether both hold a token.
const char* const ClusterEngine::kManual =
    "local p = ARGV[1] " NOW_MS
    "local function level(k, rate, burst) "
    "  local v = redis.call('HMGET', k, 't', 'at') "
    "  local n, at = tonumber(v[1]), tonumber(v[2]) "
    "  if not n or not at then return burst end "
    "  return math.min(burst, n + math.max(0, now - at) * rate) "
    "end "
    "local function store(k, n, rate, burst) "
    "  n = math.max(0, n - 1) "
    "  redis.call('HSET', k, 't', tostring(n), 'at', tostring(now)) "
    "  local full = 86400000 "
    "  if rate > 0 then full = math.ceil((burst - n) / rate) end "
    "  redis.call('PEXPIRE', k, math.max(1000, full)) "
    "end "
    "local ka, kg = p .. 'mj:a:' .. ARGV[2], p .. 'mj:g' "
    "local ar, ab, gr, gb = tonumber(ARGV[3]), tonumber(ARGV[4]), tonumber(ARGV[5]), tonumber(ARGV[6]) "
    "local a, g = level(ka, ar, ab), level(kg, gr, gb) "
    "if ARGV[7] == '0' then "
    "  if a >= 1 and g >= 1 then return 1 end "
    "  return 0 "
    "end "
    "store(ka, a, ar, ab) "
    "store(kg, g, gr, gb) "
    "return 1";

const char* const ClusterEngine::kHeartbeat =
    "local p = ARGV[1] " NOW_MS
    "local live = p .. 'live' "
    "redis.call('ZADD', live, now + tonumber(ARGV[3]), ARGV[2]) "
    "redis.call('ZREMRANGEBYSCORE', live, '-inf', now) "
    "redis.call('ZREMRANGEBYSCORE', p .. 'sessions', '-inf', now) "
    "return {redis.call('ZCARD', p .. 'sessions'), redis.call('ZRANGE', live, 0, -1), now}";

EngineValue EngineValue::of(const redisReply* r) {
  EngineValue v;
  if (!r) return v;
  switch (r->type) {
    case REDIS_REPLY_INTEGER:
      v.kind = integer;
      v.n = r->integer;
      break;
    case REDIS_REPLY_STRING:
    case REDIS_REPLY_STATUS:
      v.kind = string;
      v.s.assign(r->str, r->len);
      break;
    case REDIS_REPLY_ERROR:
      v.kind = error;
      v.s.assign(r->str, r->len);
      break;
    case REDIS_REPLY_ARRAY:
      v.kind = array;
      for (std::size_t i = 0; i < r->elements; ++i) v.items.push_back(of(r->element[i]));
      break;
    default:
      break;
  }
  return v;
}

namespace {
std::string start_id(const std::string& name) {
  unsigned char r[8];
  if (RAND_bytes(r, sizeof r) != 1) throw std::runtime_error("no random instance id");
  return name + "~" + to_hex(std::string_view(reinterpret_cast<const char*>(r), sizeof r));
}
}  // namespace

ClusterEngine::ClusterEngine(boost::asio::io_context& io, RedisUrl url, std::string name,
                             std::string frames_key, std::shared_ptr<boost::asio::ssl::context> tls)
    : io_(io),
      name_(std::move(name)),
      id_(start_id(name_)),
      channel_(std::string(prefix()) + "i:" + id_),
      sealer_(std::move(frames_key)),
      cmd_(io, url, tls),
      sub_(io, url, tls),
      cmd_retry_(io),
      sub_retry_(io),
      beat_(io) {}

void ClusterEngine::start(Message message, std::function<void()> restored) {
  on_message_ = std::move(message);
  on_restored_ = std::move(restored);
  cmd_.watch(kAnswerWithin, false);
  sub_.watch(kAnswerWithin, true);
  connect_cmd();
  connect_sub();
  heartbeat();
}

void ClusterEngine::connect_cmd() {
  cmd_.connect(
      [this] {
        cmd_backoff_ = std::chrono::milliseconds(250);
        became_up();
      },
      [this](std::string why) {
        lost("command", why);
        retry(cmd_retry_, cmd_backoff_, [this] { connect_cmd(); });
      });
}

void ClusterEngine::connect_sub() {
  subscribed_ = false;
  sub_.connect(
      [this] {
        sub_backoff_ = std::chrono::milliseconds(250);
        sub_.subscribe(channel_, [this](redisReply* r) {
          if (!r || r->type != REDIS_REPLY_ARRAY || r->elements < 3) return;
          std::string_view kind(r->element[0]->str, r->element[0]->len);
          if (kind == "message") {
            const redisReply* payload = r->element[2];
            if (payload->type == REDIS_REPLY_STRING) on_payload(std::string_view(payload->str, payload->len));
          } else if (kind == "subscribe") {
            subscribed_ = true;
            became_up();
          }
        });
      },
      [this](std::string why) {
        subscribed_ = false;
        lost("subscription", why);
        retry(sub_retry_, sub_backoff_, [this] { connect_sub(); });
      });
}

void ClusterEngine::retry(Deadline& d, std::chrono::milliseconds& backoff, std::function<void()> again) {
  d.arm(backoff, std::move(again));
  backoff = std::min(backoff * 2, kMaxBackoff);
}

void ClusterEngine::lost(const char* which, const std::string& why) {
  last_error_ = why;
  if (!was_up_) return;
  was_up_ = false;
  ++metrics().engine_losses;
  std::fprintf(stderr, "zestrel-relay: cluster engine connection lost (%s: %s); reconnecting\n", which,
               why.c_str());
}

void ClusterEngine::became_up() {
  if (!up() || was_up_) return;
  was_up_ = true;
  beats_since_up_ = 0;
  if (ever_up_) {
    std::fputs("zestrel-relay: cluster engine connection restored\n", stderr);
    // Beat at once, so that this instance counts as live before anything routes through it.
    heartbeat();
    if (on_restored_) on_restored_();
  }
  ever_up_ = true;
}

void ClusterEngine::on_payload(std::string_view sealed) {
  if (sealed.empty() || !on_message_) return;  // the keep-alive
  // Only what another instance sealed for this start of this one is read; anything else is dropped.
  auto plain = sealer_.open(sealed, id_);
  if (!plain || plain->size() < 8) {
    ++dropped_forged_;
    return;
  }
  std::int64_t sent = 0;
  for (std::size_t i = 0; i < 8; ++i)
    sent |= static_cast<std::int64_t>(static_cast<unsigned char>((*plain)[i])) << (8 * i);
  const std::int64_t now = engine_now();
  const bool stale = sent != 0 && now != 0 && now - sent > kStaleAfterMs;
  if (stale) ++dropped_stale_;
  on_message_(std::string_view(*plain).substr(8), stale);
}

std::int64_t ClusterEngine::engine_now() const {
  return clock_offset_ ? steady_ms() + *clock_offset_ : 0;
}

void ClusterEngine::heartbeat() {
  std::string expiry = std::to_string(kLiveFor.count());
  // The subscription hears from the engine at least once a beat, so that its silence means a loss.
  cmd_.command({"PUBLISH", channel_, ""});
  const std::int64_t asked = steady_ms();
  const auto asked_at = std::chrono::steady_clock::now();
  run(kHeartbeat, {id_, expiry}, [this, asked, asked_at](std::optional<EngineValue> v) {
    if (v && v->kind == EngineValue::array && v->items.size() == 3) {
      const std::int64_t back = steady_ms();
      round_trip_us_ =
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - asked_at).count();
      if (back - asked <= kClockRoundTripMs) clock_offset_ = v->items[2].n - (asked + back) / 2;
      cluster_sessions_ = static_cast<std::size_t>(v->items[0].n);
      live_names_.clear();
      for (const auto& n : v->items[1].items) live_names_.insert(n.s);
      live_instances_ = live_names_.size();
      beat_seen_ = std::chrono::steady_clock::now();
      ++beats_since_up_;
    }
  });
  beat_.arm(kBeat, [this] { heartbeat(); });
}

bool ClusterEngine::live_known() const {
  // Right after a return the engine may have lost the list; wait for two beats to refill it.
  return up() && beats_since_up_ >= 2 && std::chrono::steady_clock::now() - beat_seen_ < 3 * kBeat;
}

void ClusterEngine::leave() {
  beat_.clear();
  cmd_.command({"ZREM", std::string(prefix()) + "live", id_});
}

void ClusterEngine::publish(std::string_view instance, std::string_view payload,
                            std::function<void(std::optional<long long>)> delivered) {
  std::string channel;
  channel.reserve(prefix().size() + 2 + instance.size());
  channel.append(prefix()).append("i:").append(instance);
  // Every payload carries the time it was sent, on the engine's clock (0 while not known yet).
  const std::int64_t now = engine_now();
  char stamp[8];
  for (std::size_t i = 0; i < 8; ++i) stamp[i] = static_cast<char>(static_cast<std::uint64_t>(now) >> (8 * i));
  const std::string sealed = sealer_.seal(std::string_view(stamp, 8), payload, instance);
  bool queued;
  if (delivered) {
    queued = cmd_.command({"PUBLISH", channel, sealed}, [delivered](redisReply* r) {
      if (r && r->type == REDIS_REPLY_INTEGER)
        delivered(r->integer);
      else
        delivered(std::nullopt);
    });
  } else {
    queued = cmd_.command({"PUBLISH", channel, sealed});
  }
  if (!queued) ++metrics().publish_failures;
  if (!queued && delivered) boost::asio::post(io_, [delivered] { delivered(std::nullopt); });
}

void ClusterEngine::run(std::string_view script, const std::vector<std::string_view>& args, Result done) {
  // EVALSHA spares sending the script each time; an engine that does not know it yet (just
  // started) answers NOSCRIPT, and the script goes once in full.
  auto& sha = shas_[script.data()];
  if (sha.empty()) {
    unsigned char d[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(script.data()), script.size(), d);
    sha = to_hex(std::string_view(reinterpret_cast<const char*>(d), sizeof d));
  }
  std::vector<std::string_view> argv{"EVALSHA", sha, "0", prefix()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto owned = std::make_shared<std::vector<std::string>>(argv.begin(), argv.end());
  RedisLink::ReplyFn fn = [this, script, owned, done](redisReply* r) {
    if (r && r->type == REDIS_REPLY_ERROR && std::string_view(r->str, r->len).substr(0, 8) == "NOSCRIPT") {
      std::vector<std::string_view> again(owned->begin(), owned->end());
      again[0] = "EVAL";
      again[1] = script;
      RedisLink::ReplyFn second = [done](redisReply* r2) { finish(r2, done); };
      if (!cmd_.command(again, std::move(second)) && done) boost::asio::post(io_, [done] { done(std::nullopt); });
      return;
    }
    finish(r, done);
  };
  if (!cmd_.command(argv, std::move(fn)) && done) boost::asio::post(io_, [done] { done(std::nullopt); });
}

void ClusterEngine::finish(redisReply* r, const Result& done) {
  if (r && r->type == REDIS_REPLY_ERROR)
    std::fprintf(stderr, "zestrel-relay: cluster engine refused a script: %.*s\n", (int)r->len, r->str);
  if (!done) return;
  if (!r || r->type == REDIS_REPLY_ERROR)
    done(std::nullopt);
  else
    done(EngineValue::of(r));
}

void ClusterEngine::get_both(std::string_view key1, std::string_view key2, Result done) {
  bool queued = cmd_.command({"MGET", key1, key2}, [done](redisReply* r) {
    if (!r || r->type != REDIS_REPLY_ARRAY)
      done(std::nullopt);
    else
      done(EngineValue::of(r));
  });
  if (!queued) boost::asio::post(io_, [done] { done(std::nullopt); });
}

}  // namespace zestrel::relay
