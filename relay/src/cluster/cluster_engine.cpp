#include "cluster/cluster_engine.hpp"

#include <hiredis/hiredis.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>
#include <utility>

#include <boost/asio/post.hpp>
#include <cstdio>

#include "core/metrics.hpp"
#include "core/secure_random.hpp"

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
// A lane that waits for its channel's new place looks again this often.
constexpr std::chrono::milliseconds kHeldCheck{20};
// A command refused with TRYAGAIN (its slot is being moved) goes again after this, so many times.
constexpr std::chrono::milliseconds kTryAgainAfter{50};
constexpr int kMaxTryAgain = 60;

std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

#define NOW_MS \
  "local t = redis.call('TIME') " \
  "local now = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000) "

}  // namespace

// Reserves a code: its session record, unless the code is live or remembered as ended.
const char* const ClusterEngine::kReserve =
    "if redis.call('EXISTS', KEYS[1]) == 1 or redis.call('EXISTS', KEYS[2]) == 1 then return 0 end "
    "redis.call('SET', KEYS[1], ARGV[1], 'PX', ARGV[2]) "
    "return 1";

// Lists a session in a sorted set (an address's, or the whole cluster's) until `now + ttl`,
// unless the set already holds `max` others: 1 when added, 2 when it was listed already, 0 when full.
const char* const ClusterEngine::kList =
    NOW_MS
    "local ttl = tonumber(ARGV[3]) "
    "redis.call('ZREMRANGEBYSCORE', KEYS[1], '-inf', now) "
    "local had = redis.call('ZSCORE', KEYS[1], ARGV[1]) "
    "if not had and redis.call('ZCARD', KEYS[1]) >= tonumber(ARGV[2]) then return 0 end "
    "redis.call('ZADD', KEYS[1], now + ttl, ARGV[1]) "
    "redis.call('PEXPIRE', KEYS[1], ttl) "
    "if had then return 2 end "
    "return 1";

const char* const ClusterEngine::kUpdate =
    "local home = ARGV[1] "
    "local cur = redis.call('GET', KEYS[1]) "
    "if cur and string.sub(cur, 1, #home + 1) ~= home .. ' ' then return 0 end "
    "redis.call('SET', KEYS[1], ARGV[2], 'PX', ARGV[3]) "
    "return 1";

const char* const ClusterEngine::kLive =
    NOW_MS
    "local seen = redis.call('ZSCORE', KEYS[1], ARGV[1]) "
    "if seen and tonumber(seen) > now then return 1 end "
    "return 0";

// Swaps in the record with the claiming instance as home, only if the old one is unchanged (its
// home was seen gone just before).
const char* const ClusterEngine::kClaim =
    "local cur = redis.call('GET', KEYS[1]) "
    "if not cur then return {0} end "
    "local sp = string.find(cur, ' ', 1, true) "
    "if not sp then return {0} end "
    "local home = string.sub(cur, 1, sp - 1) "
    "if home ~= ARGV[1] or cur ~= ARGV[2] then return {1} end "
    "redis.call('SET', KEYS[1], ARGV[3], 'PX', ARGV[4]) "
    "return {3}";

const char* const ClusterEngine::kEnd =
    "local home = ARGV[1] "
    "local cur = redis.call('GET', KEYS[1]) "
    "if cur and string.sub(cur, 1, #home + 1) ~= home .. ' ' then return 0 end "
    "redis.call('DEL', KEYS[1]) "
    "if tonumber(ARGV[3]) > 0 then redis.call('SET', KEYS[2], ARGV[2], 'PX', ARGV[3]) end "
    "return 1";

// A token bucket of code-only joins; "take" 0 only asks whether it holds a token.
const char* const ClusterEngine::kBucket =
    NOW_MS
    "local rate, burst = tonumber(ARGV[1]), tonumber(ARGV[2]) "
    "local v = redis.call('HMGET', KEYS[1], 't', 'at') "
    "local n, at = tonumber(v[1]), tonumber(v[2]) "
    "if not n or not at then n = burst else n = math.min(burst, n + math.max(0, now - at) * rate) end "
    "if ARGV[3] == '0' then "
    "  if n >= 1 then return 1 end "
    "  return 0 "
    "end "
    "n = math.max(0, n - 1) "
    "redis.call('HSET', KEYS[1], 't', tostring(n), 'at', tostring(now)) "
    "local full = 86400000 "
    "if rate > 0 then full = math.ceil((burst - n) / rate) end "
    "redis.call('PEXPIRE', KEYS[1], math.max(1000, full)) "
    "return 1";

const char* const ClusterEngine::kHeartbeat =
    NOW_MS
    "redis.call('ZADD', KEYS[1], now + tonumber(ARGV[2]), ARGV[1]) "
    "redis.call('ZREMRANGEBYSCORE', KEYS[1], '-inf', now) "
    "redis.call('ZREMRANGEBYSCORE', KEYS[2], '-inf', now) "
    "return {redis.call('ZCARD', KEYS[2]), redis.call('ZRANGE', KEYS[1], 0, -1), now}";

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

unsigned ClusterEngine::slot_of(std::string_view key) {
  if (auto open = key.find('{'); open != std::string_view::npos) {
    auto close = key.find('}', open + 1);
    if (close != std::string_view::npos && close > open + 1) key = key.substr(open + 1, close - open - 1);
  }
  std::uint16_t crc = 0;  // CRC16-CCITT (XModem), as Redis Cluster hashes keys
  for (unsigned char c : key) {
    crc ^= static_cast<std::uint16_t>(c << 8);
    for (int i = 0; i < 8; ++i) crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
  }
  return crc & 16383u;
}

ClusterEngine::ClusterEngine(boost::asio::io_context& io, RedisUrl url, std::string name,
                             std::string frames_key, std::shared_ptr<boost::asio::ssl::context> tls)
    : io_(io),
      url_(std::move(url)),
      tls_(std::move(tls)),
      name_(std::move(name)),
      id_(start_id(name_)),
      sealer_(std::move(frames_key)),
      seed_retry_(io),
      beat_(io) {
  if (!url_.cluster) {
    Shard& s = shard_at(url_.host, url_.port);
    s.channel = std::string(prefix()) + "i:" + id_;
    masters_.push_back(&s);
  }
}

ClusterEngine::Shard& ClusterEngine::shard_at(const std::string& host, int port) {
  const std::string addr = host + ":" + std::to_string(port);
  if (Shard* s = shard_by_addr(addr)) return *s;
  RedisUrl u = url_;
  u.host = host;
  u.port = port;
  shards_.push_back(std::make_unique<Shard>(io_, u, tls_));
  Shard& s = *shards_.back();
  s.addr = addr;
  s.cmd.watch(kAnswerWithin, false);
  s.sub.watch(kAnswerWithin, true);
  return s;
}

ClusterEngine::Shard* ClusterEngine::shard_by_addr(std::string_view addr) const {
  for (const auto& s : shards_)
    if (s->addr == addr) return s.get();
  return nullptr;
}

bool ClusterEngine::up() const {
  if (masters_.empty()) return false;
  if (url_.cluster && slot_owner_.empty()) return false;
  for (const Shard* s : masters_)
    if (!s->cmd.connected() || !s->sub.connected() || !s->subscribed) return false;
  return true;
}

void ClusterEngine::start(Message message, std::function<void()> restored) {
  on_message_ = std::move(message);
  on_restored_ = std::move(restored);
  if (url_.cluster)
    connect_seed();
  else
    activate(*masters_.front());
  heartbeat();
}

void ClusterEngine::activate(Shard& s) {
  s.active = true;
  if (!s.cmd_running) connect_cmd(s);
  if (!s.sub_running) connect_sub(s);
}

void ClusterEngine::connect_cmd(Shard& s) {
  s.cmd_running = true;
  s.cmd.connect(
      [this, &s] {
        s.cmd_backoff = std::chrono::milliseconds(250);
        became_up();
      },
      [this, &s](std::string why) {
        if (s.active) lost("command", why);
        if (url_.cluster) discover();
        retry(s.cmd_retry, s.cmd_backoff, [this, &s] {
          if (s.active)
            connect_cmd(s);
          else
            s.cmd_running = false;
        });
      });
}

void ClusterEngine::connect_sub(Shard& s) {
  s.sub_running = true;
  s.subscribed = false;
  s.sub.connect(
      [this, &s] {
        s.sub_backoff = std::chrono::milliseconds(250);
        subscribe(s);
      },
      [this, &s](std::string why) {
        s.subscribed = false;
        if (s.active) lost("subscription", why);
        if (url_.cluster) discover();
        retry(s.sub_retry, s.sub_backoff, [this, &s] {
          if (s.active)
            connect_sub(s);
          else
            s.sub_running = false;
        });
      });
}

void ClusterEngine::subscribe(Shard& s) {
  auto fn = [this, &s](redisReply* r) { on_push(s, r); };
  if (url_.cluster)
    s.sub.ssubscribe(s.channel, fn);
  else
    s.sub.subscribe(s.channel, fn);
}

void ClusterEngine::on_push(Shard& s, redisReply* r) {
  if (!r) return;
  if (r->type == REDIS_REPLY_ERROR) {
    std::string why(r->str, r->len);
    // MOVED: the channel's slot is not on this node (this instance's slot map is behind).
    if (why.substr(0, 6) == "MOVED ")
      channel_gone(s);
    else
      s.sub.drop(why);
    return;
  }
  if (r->type != REDIS_REPLY_ARRAY || r->elements < 3) return;
  std::string_view kind(r->element[0]->str, r->element[0]->len);
  const redisReply* channel = r->element[1];
  if (channel->type != REDIS_REPLY_STRING) return;
  std::string_view name(channel->str, channel->len);
  if (kind == "message" || kind == "smessage") {
    const redisReply* payload = r->element[2];
    if (payload->type == REDIS_REPLY_STRING) on_payload(name, std::string_view(payload->str, payload->len));
  } else if (kind == "subscribe" || kind == "ssubscribe") {
    s.subscribed = true;
    became_up();
  } else if (kind == "sunsubscribe" && name == s.channel) {
    // The channel's slot moved to another master (resharding): the slot map is read again and
    // the link subscribes to this shard's channel under it. The link itself is fine, and the
    // instances that send here hold their frames meanwhile (see Outlane).
    channel_gone(s);
  }
}

void ClusterEngine::channel_gone(Shard& s) {
  discover();
  s.resubscribe.arm(std::chrono::milliseconds(50), [this, &s] {
    if (s.active && s.sub.connected()) subscribe(s);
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

// ---- Redis Cluster: the slot map ---------------------------------------------------------------

void ClusterEngine::connect_seed() {
  if (!seed_) {
    seed_ = std::make_unique<RedisLink>(io_, url_, tls_);
    seed_->watch(kAnswerWithin, false);
  }
  seed_->connect(
      [this] {
        seed_backoff_ = std::chrono::milliseconds(250);
        discover();
      },
      [this](std::string why) {
        if (masters_.empty()) last_error_ = why;
        retry(seed_retry_, seed_backoff_, [this] { connect_seed(); });
      });
}

// Asks a node for the slot map: the URL's node, or else any master this instance reaches.
void ClusterEngine::discover() {
  if (discovering_) return;
  RedisLink* via = seed_ && seed_->connected() ? seed_.get() : nullptr;
  for (Shard* s : masters_)
    if (!via && s->cmd.connected()) via = &s->cmd;
  if (!via) return;
  discovering_ = true;
  const bool asked = via->command({"CLUSTER", "SLOTS"}, [this](redisReply* r) {
    discovering_ = false;
    if (r && r->type == REDIS_REPLY_ARRAY)
      apply_slots(r);
    else if (r && r->type == REDIS_REPLY_ERROR)
      last_error_ = "CLUSTER SLOTS: " + std::string(r->str, r->len);  // for example a user without the right
  });
  if (!asked) discovering_ = false;
}

void ClusterEngine::apply_slots(const redisReply* r) {
  // Each entry: start, end, the master (host, port, id...), its replicas.
  struct Range {
    unsigned from, to;
    std::string host;
    int port;
  };
  std::vector<Range> ranges;
  for (std::size_t i = 0; i < r->elements; ++i) {
    const redisReply* e = r->element[i];
    if (e->type != REDIS_REPLY_ARRAY || e->elements < 3 || e->element[2]->type != REDIS_REPLY_ARRAY ||
        e->element[2]->elements < 2)
      continue;
    const redisReply* m = e->element[2];
    std::string host(m->element[0]->str ? m->element[0]->str : "", m->element[0]->len);
    // An empty or "?" host means "the address this node was reached at".
    if (host.empty() || host == "?") host = url_.host;
    ranges.push_back({static_cast<unsigned>(e->element[0]->integer), static_cast<unsigned>(e->element[1]->integer),
                      host, static_cast<int>(m->element[1]->integer)});
  }
  std::vector<std::string> addrs;
  for (const auto& g : ranges) addrs.push_back(g.host + ":" + std::to_string(g.port));
  std::sort(addrs.begin(), addrs.end());
  addrs.erase(std::unique(addrs.begin(), addrs.end()), addrs.end());
  if (addrs.empty() || addrs.size() > 254) return;

  std::vector<Shard*> masters;
  for (const auto& addr : addrs) {
    const auto& g = *std::find_if(ranges.begin(), ranges.end(),
                                  [&](const Range& x) { return x.host + ":" + std::to_string(x.port) == addr; });
    masters.push_back(&shard_at(g.host, g.port));
  }
  std::vector<std::uint8_t> owner(16384, 255);
  for (const auto& g : ranges) {
    const auto idx = static_cast<std::uint8_t>(
        std::find(addrs.begin(), addrs.end(), g.host + ":" + std::to_string(g.port)) - addrs.begin());
    for (unsigned sl = g.from; sl <= g.to && sl < 16384; ++sl) owner[sl] = idx;
  }
  const bool same = masters == masters_ && owner == slot_owner_;
  if (same) return;
  ++map_version_;
  masters_ = std::move(masters);
  slot_owner_ = std::move(owner);
  channels_.clear();
  for (auto& s : shards_) {
    const bool master = std::find(masters_.begin(), masters_.end(), s.get()) != masters_.end();
    if (!master) {
      s->active = false;
      continue;
    }
  }
  for (std::size_t lane = 0; lane < masters_.size(); ++lane) {
    Shard& s = *masters_[lane];
    const std::string channel = channel_for(id_, lane);
    if (s.channel != channel) {
      s.channel = channel;
      // Subscribed to another channel (or none): subscribe to this one on the same link. An old
      // channel that stays on this shard stays subscribed too, for frames already on their way.
      if (s.sub.connected() && s.subscribed) subscribe(s);
    }
    activate(s);
  }
  became_up();
}

ClusterEngine::Shard* ClusterEngine::shard_for(unsigned slot) const {
  if (!url_.cluster) return masters_.empty() ? nullptr : masters_.front();
  if (slot_owner_.empty() || slot_owner_[slot] == 255) return nullptr;
  return masters_[slot_owner_[slot]];
}

// The channel of `instance` on lane `lane`: one whose slot lies on that lane's shard.
const std::string& ClusterEngine::channel_for(const std::string& instance, std::size_t lane) {
  auto& list = channels_[instance];
  if (list.empty()) {
    if (!url_.cluster) {
      list.push_back(std::string(prefix()) + "i:" + instance);
    } else {
      list.resize(masters_.size());
      std::size_t found = 0;
      for (unsigned n = 0; n < 100000 && found < list.size(); ++n) {
        std::string tag = "i:" + instance + "/" + std::to_string(n);
        const unsigned sl = slot_of(tag);
        const std::uint8_t o = slot_owner_.empty() ? 255 : slot_owner_[sl];
        if (o != 255 && o < list.size() && list[o].empty()) {
          list[o] = std::string(prefix()) + "{" + tag + "}";
          ++found;
        }
      }
    }
  }
  static const std::string none;
  if (list.empty()) return none;
  return list[lane % list.size()];
}

bool ClusterEngine::send(unsigned slot, std::shared_ptr<std::vector<std::string>> args, RedisLink::ReplyFn fn,
                         int attempt) {
  Shard* s = shard_for(slot);
  if (!s) return false;
  std::vector<std::string_view> v(args->begin(), args->end());
  if (!url_.cluster) return s->cmd.command(v, std::move(fn));
  return s->cmd.command(v, follow(slot, std::move(args), std::move(fn), attempt, false));
}

// What a command's answer is handed to on a Redis Cluster: MOVED or ASK send it once more, to the
// node named; TRYAGAIN (a command about several keys of a slot being moved, whose keys are split
// between two nodes for the moment) sends it again from the start a little later.
RedisLink::ReplyFn ClusterEngine::follow(unsigned slot, std::shared_ptr<std::vector<std::string>> args,
                                         RedisLink::ReplyFn fn, int attempt, bool redirected_once) {
  return [this, slot, args, fn, attempt, redirected_once](redisReply* r) {
    if (r && r->type == REDIS_REPLY_ERROR && std::string_view(r->str, r->len).substr(0, 9) == "TRYAGAIN " &&
        attempt < kMaxTryAgain) {
      auto wait = std::make_shared<Deadline>(io_);
      wait->arm(kTryAgainAfter, [this, wait, slot, args, fn, attempt] {
        if (!send(slot, args, fn, attempt + 1) && fn) fn(nullptr);
      });
      return;
    }
    if (!redirected_once && redirected(r, slot, args, fn, attempt)) return;
    if (fn) fn(r);
  };
}

// MOVED or ASK: the command goes once more, to the node named, and the slot map is read again.
bool ClusterEngine::redirected(redisReply* r, unsigned slot, const std::shared_ptr<std::vector<std::string>>& args,
                               const RedisLink::ReplyFn& fn, int attempt) {
  if (!r || r->type != REDIS_REPLY_ERROR) return false;
  std::string_view e(r->str, r->len);
  const bool ask = e.substr(0, 4) == "ASK ";
  if (!ask && e.substr(0, 6) != "MOVED ") return false;
  discover();
  const auto sp = e.rfind(' ');
  Shard* to = shard_by_addr(e.substr(sp + 1));
  if (!to || !to->cmd.connected()) return false;
  if (ask) to->cmd.command({"ASKING"});
  std::vector<std::string_view> v(args->begin(), args->end());
  return to->cmd.command(v, follow(slot, args, fn, attempt, true));
}

// ---- payloads ------------------------------------------------------------------------------------
//
// On a Redis Cluster a payload is sealed for the channel it is published on: the receiving
// instance's start (its channels carry its identity) and the lane. Each channel keeps its own
// order, so replays are told per channel; a payload moved to another channel does not open. On a
// single Redis, where each instance has one channel, it is sealed for the instance's identity.

void ClusterEngine::on_payload(std::string_view channel, std::string_view sealed) {
  if (sealed.empty() || !on_message_) return;  // the keep-alive
  // Only this start's own channels are subscribed, and only what another instance sealed for this
  // start (on a Redis Cluster: for the channel it came on) is read; anything else is dropped.
  auto plain = sealer_.open(sealed, url_.cluster ? channel : std::string_view(id_));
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
  // Every subscription hears from the engine at least once a beat, so that its silence means a loss.
  for (Shard* s : masters_)
    if (s->active && !s->channel.empty()) s->cmd.command({url_.cluster ? "SPUBLISH" : "PUBLISH", s->channel, ""});
  if (url_.cluster && ++beats_ % 4 == 0) discover();
  const std::int64_t asked = steady_ms();
  const auto asked_at = std::chrono::steady_clock::now();
  const std::string live = live_key(), sessions = sessions_key();
  run(kHeartbeat, {live, sessions}, {id_, expiry}, [this, asked, asked_at](std::optional<EngineValue> v) {
    if (v && v->kind == EngineValue::array && v->items.size() == 3) {
      const std::int64_t back = steady_ms();
      round_trip_us_ =
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - asked_at).count();
      if (back - asked <= kClockRoundTripMs) clock_offset_ = v->items[2].n - (asked + back) / 2;
      cluster_sessions_ = static_cast<std::size_t>(v->items[0].n);
      live_names_.clear();
      for (const auto& n : v->items[1].items) live_names_.insert(n.s);
      live_instances_ = live_names_.size();
      // The lanes to instances that are gone, once nothing waits on them.
      for (auto it = outlanes_.begin(); it != outlanes_.end();) {
        const Outlane& o = *it->second;
        if (!o.held && o.in_flight == 0 && !live_names_.count(o.instance))
          it = outlanes_.erase(it);
        else
          ++it;
      }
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
  call(live_key(), {"ZREM", live_key(), id_});
}

void ClusterEngine::publish(std::string_view instance, std::size_t lane, std::string_view payload,
                            std::function<void(std::optional<long long>)> delivered) {
  // Every payload carries the time it was sent, on the engine's clock (0 while not known yet).
  Outgoing q{std::string(payload), engine_now(), std::move(delivered)};
  Outlane& o = outlane(instance, lane);
  if (url_.cluster && !o.held) {
    const std::string& channel = channel_for(o.instance, lane);
    // The lane's channel is another under the current slot map: hold until it is listened to.
    if (!o.channel.empty() && channel != o.channel) hold(o);
    if (!o.held) o.channel = channel;
  }
  if (o.held)
    o.queue.push_back(std::move(q));
  else
    transmit(o, std::move(q));
}

ClusterEngine::Outlane& ClusterEngine::outlane(std::string_view instance, std::size_t lane) {
  lane %= lanes();
  std::string key(instance);
  key += '/';
  key += std::to_string(lane);
  auto& o = outlanes_[key];
  if (!o) {
    o = std::make_unique<Outlane>(io_);
    o->instance = std::string(instance);
    o->lane = lane;
    o->channel = channel_for(o->instance, lane);
  }
  return *o;
}

void ClusterEngine::transmit(Outlane& o, Outgoing q) {
  Shard* s = o.channel.empty() ? nullptr : url_.cluster ? shard_for(slot_of(o.channel)) : shard_for(0);
  bool queued = false;
  if (s) {
    char stamp[8];
    for (std::size_t i = 0; i < 8; ++i) stamp[i] = static_cast<char>(static_cast<std::uint64_t>(q.sent) >> (8 * i));
    const std::string sealed =
        sealer_.seal(std::string_view(stamp, 8), q.payload, url_.cluster ? std::string_view(o.channel) : o.instance);
    const char* verb = url_.cluster ? "SPUBLISH" : "PUBLISH";
    auto held = std::make_shared<Outgoing>(std::move(q));
    queued = s->cmd.command({verb, o.channel, sealed}, [this, &o, held](redisReply* r) {
      if (o.in_flight > 0) --o.in_flight;
      if (r && r->type == REDIS_REPLY_ERROR && url_.cluster && std::string_view(r->str, r->len).substr(0, 6) == "MOVED ") {
        // The channel's slot went to another master: this payload goes again, in its turn, once
        // the lane knows where its channel is now.
        o.retry.push_back(std::move(*held));
        o.moved = true;
        hold(o);
        discover();
        return;
      }
      if (r && r->type == REDIS_REPLY_ERROR) ++metrics().publish_failures;
      if (held->delivered) {
        if (r && r->type == REDIS_REPLY_INTEGER)
          held->delivered(r->integer);
        else
          held->delivered(std::nullopt);
      }
    });
    if (queued)
      ++o.in_flight;
    else
      q = std::move(*held);
  }
  if (queued) return;
  ++metrics().publish_failures;
  if (q.delivered) boost::asio::post(io_, [d = std::move(q.delivered)] { d(std::nullopt); });
}

void ClusterEngine::hold(Outlane& o) {
  if (o.held) return;
  o.held = true;
  o.held_since = std::chrono::steady_clock::now();
  o.check.arm(kHeldCheck, [this, &o] { check_held(o); });
}

void ClusterEngine::check_held(Outlane& o) {
  if (!o.held) return;
  auto again = [this, &o] { o.check.arm(kHeldCheck, [this, &o] { check_held(o); }); };
  if (std::chrono::steady_clock::now() - o.held_since > std::chrono::milliseconds(kStaleAfterMs)) {
    // What waited this long would be stale where it arrives: it is lost, as in an engine loss.
    metrics().publish_failures += o.retry.size() + o.queue.size();
    std::deque<Outgoing> lost;
    lost.swap(o.retry);
    for (auto& q : o.queue) lost.push_back(std::move(q));
    o.queue.clear();
    o.held = o.moved = false;
    o.channel = channel_for(o.instance, o.lane);
    for (auto& q : lost)
      if (q.delivered) q.delivered(std::nullopt);
    return;
  }
  if (o.in_flight > 0) return again();  // their answers may still add to `retry`
  const std::string channel = channel_for(o.instance, o.lane);
  Shard* s = channel.empty() ? nullptr : shard_for(slot_of(channel));
  if (!s || (o.moved && channel == o.channel)) {
    // The slot map does not know yet where the channel went.
    discover();
    return again();
  }
  // Whether the other instance listens there already (it reads the new slot map on its own).
  const bool asked = s->cmd.command({"PUBSUB", "SHARDNUMSUB", channel}, [this, &o, channel, again](redisReply* r) {
    if (!o.held) return;
    if (r && r->type == REDIS_REPLY_ERROR && std::string_view(r->str, r->len).substr(0, 6) == "NOPERM") {
      // A user without that right holds every moved lane for 1.5 s and loses what it held.
      static bool told = false;
      if (!std::exchange(told, true))
        std::fprintf(stderr, "zestrel-relay: cluster engine refused PUBSUB SHARDNUMSUB: %.*s\n", (int)r->len, r->str);
    }
    const bool listened = r && r->type == REDIS_REPLY_ARRAY && r->elements == 2 &&
                          r->element[1]->type == REDIS_REPLY_INTEGER && r->element[1]->integer > 0;
    if (!listened || channel != channel_for(o.instance, o.lane)) {
      discover();  // this instance's slot map may be behind the cluster's
      return again();
    }
    o.channel = channel;
    release(o);
  });
  if (!asked) again();
}

void ClusterEngine::release(Outlane& o) {
  o.held = o.moved = false;
  o.check.clear();
  std::deque<Outgoing> out;
  out.swap(o.retry);
  for (auto& q : o.queue) out.push_back(std::move(q));
  o.queue.clear();
  for (auto& q : out) transmit(o, std::move(q));
}

void ClusterEngine::run(std::string_view script, const std::vector<std::string_view>& keys,
                        const std::vector<std::string_view>& args, Result done) {
  // EVALSHA spares sending the script each time; an engine that does not know it yet (just
  // started) answers NOSCRIPT, and the script goes once in full.
  auto& sha = shas_[script.data()];
  if (sha.empty()) {
    unsigned char d[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(script.data()), script.size(), d);
    sha = to_hex(std::string_view(reinterpret_cast<const char*>(d), sizeof d));
  }
  const unsigned slot = keys.empty() ? 0 : slot_of(keys.front());
  auto owned = std::make_shared<std::vector<std::string>>();
  owned->reserve(3 + keys.size() + args.size());
  owned->emplace_back("EVALSHA");
  owned->emplace_back(sha);
  owned->emplace_back(std::to_string(keys.size()));
  for (auto k : keys) owned->emplace_back(k);
  for (auto a : args) owned->emplace_back(a);
  RedisLink::ReplyFn fn = [this, script, owned, slot, done](redisReply* r) {
    if (r && r->type == REDIS_REPLY_ERROR && std::string_view(r->str, r->len).substr(0, 8) == "NOSCRIPT") {
      auto again = std::make_shared<std::vector<std::string>>(*owned);
      (*again)[0] = "EVAL";
      (*again)[1] = std::string(script);
      RedisLink::ReplyFn second = [done](redisReply* r2) { finish(r2, done); };
      if (!send(slot, again, std::move(second)) && done) boost::asio::post(io_, [done] { done(std::nullopt); });
      return;
    }
    finish(r, done);
  };
  if (!send(slot, owned, std::move(fn)) && done) boost::asio::post(io_, [done] { done(std::nullopt); });
}

void ClusterEngine::call(std::string_view key, const std::vector<std::string_view>& args, Result done) {
  auto owned = std::make_shared<std::vector<std::string>>(args.begin(), args.end());
  bool queued = send(slot_of(key), owned, [done](redisReply* r) {
    if (done) done(r && r->type != REDIS_REPLY_ERROR ? std::optional<EngineValue>(EngineValue::of(r)) : std::nullopt);
  });
  if (!queued && done) boost::asio::post(io_, [done] { done(std::nullopt); });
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
  auto owned = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"MGET", std::string(key1), std::string(key2)});
  bool queued = send(slot_of(key1), owned, [done](redisReply* r) {
    if (!r || r->type != REDIS_REPLY_ARRAY)
      done(std::nullopt);
    else
      done(EngineValue::of(r));
  });
  if (!queued) boost::asio::post(io_, [done] { done(std::nullopt); });
}

}  // namespace zestrel::relay
