#include "cluster/cluster.hpp"

#include <boost/asio/post.hpp>
#include <charconv>
#include <cstdio>

#include "core/json_scan.hpp"
#include "core/metrics.hpp"

namespace zestrel::relay {

namespace {

constexpr int kMaxReroutes = 4;
constexpr int kMaxClaimWaits = 24;                     // a dead home's entry expires within ~2.5 s
constexpr std::chrono::milliseconds kClaimWait{250};
constexpr std::chrono::milliseconds kSweep{500};
constexpr std::chrono::milliseconds kDeadAfter{2500};   // an instance's entry in the running list lasts 2 s
constexpr std::chrono::milliseconds kEndedHint{2000};  // a looked-up ended record, kept for the hub
constexpr std::size_t kMaxBatch = 64 * 1024;            // a batch for one instance leaves at this size

// Splits on single spaces.
std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  while (true) {
    auto sp = s.find(' ');
    out.push_back(s.substr(0, sp));
    if (sp == std::string_view::npos) break;
    s.remove_prefix(sp + 1);
  }
  return out;
}

template <class T>
bool number(std::string_view s, T& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// A listing without a cap (a session already admitted, kept listed).
constexpr std::string_view kNoCap = "1e18";

}  // namespace

// A socket on another instance, as the hub here sees it. Its frames travel through the engine to
// the instance that holds the socket.
class RemoteLink final : public Link {
 public:
  RemoteLink(ClusterHub& cluster, std::string peer, std::uint64_t remote, std::string client_key)
      : cluster_(cluster), peer_(std::move(peer)), remote_(remote), key_(std::move(client_key)) {
    serial = remote;
  }

  void send(Frame text, FrameKind kind, int source) override { send_copy(*text, kind, source); }

  void send_copy(std::string_view text, FrameKind kind, int source) override {
    if (closed_) return;
    char head[8] = {kind == FrameKind::move ? '1' : '0', ' ', static_cast<char>('0' + source), 0};
    cluster_.to_peer(peer_, 'S', remote_, std::string_view(head, 3), text);
  }

  void close(Frame last, std::chrono::milliseconds delay) override {
    if (closed_) return;
    closed_ = true;
    cluster_.to_peer(peer_, 'C', remote_, std::to_string(delay.count()), last ? std::string_view(*last) : "");
  }

  void set_deadline(std::chrono::milliseconds after) override {
    if (!closed_) cluster_.to_peer(peer_, 'D', remote_, std::to_string(after.count()), "");
  }

  void clear_deadline() override {
    if (!closed_) cluster_.to_peer(peer_, 'd', remote_, "", "");
  }

  const std::string& client_key() const override { return key_; }

 private:
  ClusterHub& cluster_;
  std::string peer_;
  std::uint64_t remote_;
  std::string key_;
  bool closed_ = false;
};

ClusterHub::ClusterHub(boost::asio::io_context& io, const Config& cfg, Hub& hub, SessionRegistry& registry,
                       ClusterEngine& engine, const SecretHasher& hasher)
    : io_(io),
      cfg_(cfg),
      hub_(hub),
      registry_(registry),
      engine_(engine),
      hasher_(hasher),
      me_(engine.instance()),
      pair_lane_(std::hash<std::string>{}(me_) * 0x9E3779B97F4A7C15ull),
      // A session's shared record outlives its home by a little more than the desktop's grace,
      // so that a session nobody takes over frees its code by itself.
      ttl_(std::max<std::chrono::milliseconds>(cfg.desktop_grace + std::chrono::seconds(30),
                                                std::chrono::seconds(60))),
      refresh_(io),
      sweep_(io) {}

ClusterHub::~ClusterHub() = default;

void ClusterHub::start() {
  engine_.start([this](std::string_view payload, bool stale) { on_message(payload, stale); },
                [this] { refresh_all(); });
  refresh_all();
  sweep();
}

// ---- hashes and records ----------------------------------------------------------------------

std::string ClusterHub::hcode(std::string_view code) const {
  return to_hex(hasher_.hash(std::string("code:").append(code))).substr(0, 32);
}

std::string ClusterHub::haddr(std::string_view k) const {
  return to_hex(hasher_.hash(std::string("addr:").append(k))).substr(0, 32);
}

// Records in the engine end in a MAC under the cluster's key, bound to the record's kind and code
// hash: whoever can write to the engine cannot make or alter a record, nor move one to another
// session.
std::string ClusterHub::signed_record(std::string_view kind, std::string_view h, std::string record) const {
  std::string mac = to_hex(hasher_.hash(std::string("record ").append(kind).append(" ").append(h).append("\n").append(record)));
  record += ' ';
  record.append(mac, 0, 32);
  return record;
}

std::optional<std::string> ClusterHub::checked_record(std::string_view kind, std::string_view h,
                                                      std::string_view value) const {
  auto sp = value.rfind(' ');
  if (sp != std::string_view::npos) {
    std::string body(value.substr(0, sp));
    std::string good = signed_record(kind, h, body);
    if (secret_equal(std::string_view(good).substr(sp + 1), value.substr(sp + 1))) return body;
  }
  ++metrics().records_rejected;
  std::fprintf(stderr, "zestrel-relay: a %.*s record in the engine failed its check and is ignored (code hash %.*s)\n",
               static_cast<int>(kind.size()), kind.data(), static_cast<int>(std::min<std::size_t>(h.size(), 12)), h.data());
  return std::nullopt;
}

// The keyed hash of the address that opened the session: known from its creation or its record,
// or made from the opener's address.
const std::string& ClusterHub::owner_of(const Session& s) {
  auto owner = owners_.find(s.code);
  if (owner == owners_.end()) owner = owners_.emplace(s.code, haddr(s.owner_key)).first;
  return owner->second;
}

// "<home> 2 <room> <token> <resume> <owner> <keep> <told> <slot1>..<slot5> <mac>", a slot being
// "-" (free) or "<presume>:<ink>" (":<ink>:z" for a phone that said it went to sleep); secrets as
// keyed hashes in hex.
std::string ClusterHub::record_of(const Session& s) {
  std::string r = me_;
  r += " 2 ";
  r += s.room ? '1' : '0';
  r += ' ' + to_hex(s.token_hash) + ' ' + to_hex(s.resume_hash) + ' ';
  r += owner_of(s);
  r += s.keep ? " 1" : " 0";
  r += s.desktop_knows_phone ? " 1" : " 0";
  for (int n = 1; n <= Session::kSlots; ++n) {
    const PhoneSlot& p = s.slot(n);
    if (p.used)
      r += ' ' + to_hex(p.presume_hash) + ':' + std::to_string(p.ink) + (p.asleep ? ":z" : "");
    else
      r += " -";
  }
  return signed_record("s", hcode(s.code), std::move(r));
}

// `record`: one whose MAC was checked, without it.
bool ClusterHub::adopt(const std::string& code, std::string_view record) {
  auto f = fields(record);
  if (f.size() != 8 + Session::kSlots || f[1] != "2") return false;
  auto s = std::make_shared<Session>(io_);
  s->code = code;
  s->room = f[2] == "1";
  s->token_hash = from_hex(f[3]);
  s->resume_hash = from_hex(f[4]);
  s->keep = f[6] == "1";
  s->desktop_knows_phone = f[7] == "1";
  for (int n = 1; n <= Session::kSlots; ++n) {
    std::string_view v = f[7 + static_cast<std::size_t>(n)];
    if (v == "-") continue;
    auto colon = v.find(':');
    std::int64_t ink = 0;
    if (colon == std::string_view::npos) return false;
    std::string_view rest = v.substr(colon + 1);
    const bool asleep = rest.size() > 2 && rest.substr(rest.size() - 2) == ":z";
    if (asleep) rest.remove_suffix(2);
    if (!number(rest, ink)) return false;
    PhoneSlot& p = s->slot(n);
    p.used = true;
    p.asleep = asleep;
    p.presume_hash = from_hex(v.substr(0, colon));
    p.ink = ink;
  }
  owners_[code] = std::string(f[5]);
  hub_.adopt(std::move(s));
  ++metrics().takeovers;
  if (cfg_.verbose) std::fputs("zestrel-relay: took over a session whose instance is gone\n", stderr);
  return true;
}

void ClusterHub::update(const Session& s) {
  if (stopping_) return;
  const std::string ttl = std::to_string(ttl_.count());
  const std::string record = record_of(s);
  const std::string h = hcode(s.code);
  engine_.run(ClusterEngine::kUpdate, {ClusterEngine::session_key(h)}, {me_, record, ttl},
              [this, code = s.code, h, ttl, owner = owner_of(s)](std::optional<EngineValue> v) {
                // Another instance has taken the session over: its sockets here must go there.
                if (v && v->kind == EngineValue::integer && v->n == 0) evict(code);
                if (!v || v->kind != EngineValue::integer || v->n != 1) return;
                // Still ours: keep it counted, under its owner's address and in total.
                engine_.run(ClusterEngine::kList, {ClusterEngine::owner_key(owner)}, {h, kNoCap, ttl});
                engine_.run(ClusterEngine::kList, {ClusterEngine::sessions_key()}, {h, kNoCap, ttl});
              });
}

void ClusterHub::changed(const Session& s) { update(s); }

void ClusterHub::ended(const Session& s, const EndedRecord& record) {
  const std::string o = owner_of(s);
  owners_.erase(s.code);
  std::string value = record.expired ? "expired" : "ended";
  for (const auto& h : record.secret_hashes) value += ' ' + to_hex(h);
  const std::string h = hcode(s.code);
  end_in_engine(h, me_, signed_record("e", h, std::move(value)), cfg_.ended_memory, o);
}

// Ends a session's record (if `home` still holds it) and its listings.
void ClusterHub::end_in_engine(const std::string& h, const std::string& home, const std::string& ended,
                               std::chrono::milliseconds memory, const std::string& owner) {
  engine_.run(ClusterEngine::kEnd, {ClusterEngine::session_key(h), ClusterEngine::ended_key(h)},
              {home, ended, std::to_string(memory.count())}, [this, h, owner](std::optional<EngineValue> v) {
                if (!v || v->kind != EngineValue::integer || v->n != 1) return;
                unlist(h, owner);
              });
}

void ClusterHub::unlist(const std::string& h, const std::string& owner) {
  const std::string ok = ClusterEngine::owner_key(owner), sk = ClusterEngine::sessions_key();
  engine_.call(ok, {"ZREM", ok, h});
  engine_.call(sk, {"ZREM", sk, h});
}

void ClusterHub::evict(const std::string& code) {
  owners_.erase(code);
  hub_.evict(code);
  if (cfg_.verbose) std::fputs("zestrel-relay: a session moved to another instance\n", stderr);
}

void ClusterHub::refresh_all() {
  for (const auto& s : registry_.all()) update(*s);
  refresh_.arm(ttl_ / 4, [this] { refresh_all(); });
}

// The code-only join buckets: `take` charges one attempt, otherwise only asks for a token.
void ClusterHub::manual_join(const std::string& client, bool take, ClusterEngine::Result done) {
  const std::string addr = haddr(client);
  const std::string a_rate = std::to_string(cfg_.manual_addr_per_hour / 3'600'000.0);
  const std::string a_burst = std::to_string(cfg_.manual_addr_burst);
  const std::string g_rate = std::to_string(cfg_.manual_global_per_min / 60'000.0);
  const std::string g_burst = std::to_string(cfg_.manual_global_burst);
  // Two buckets in two slots: the address's and the cluster's. Asking, both must hold a token;
  // charging takes one from each.
  struct Both {
    int left = 2;
    bool known = true, ok = true;
  };
  auto both = std::make_shared<Both>();
  auto one = [both, done](std::optional<EngineValue> v) {
    if (!v || v->kind != EngineValue::integer) both->known = false;
    else if (v->n != 1) both->ok = false;
    if (--both->left > 0 || !done) return;
    if (!both->known) return done(std::nullopt);
    EngineValue r;
    r.kind = EngineValue::integer;
    r.n = both->ok ? 1 : 0;
    done(r);
  };
  const char* t = take ? "1" : "0";
  engine_.run(ClusterEngine::kBucket, {ClusterEngine::addr_bucket_key(addr)}, {a_rate, a_burst, t}, one);
  engine_.run(ClusterEngine::kBucket, {ClusterEngine::global_bucket_key()}, {g_rate, g_burst, t}, one);
}

void ClusterHub::charge(const std::string& client) {
  manual_join(client, true, nullptr);
}

// ---- the server's reports --------------------------------------------------------------------

void ClusterHub::desktop_open(Link& link, bool room, std::optional<ResumeRequest> resume) {
  if (!resume) {
    fresh_desktop(link, room);
    return;
  }
  link.role = Role::desktop;
  link.room = room;
  if (!is_code(resume->code) || registry_.find(resume->code)) {
    hub_.desktop_open(link, room, std::move(resume));
    return;
  }
  Route r{Via::desktop, resume->code, {}, {}, room, *resume, 0, {}};
  r.opening = std::string("d ") + (room ? '1' : '0') + ' ' + link.client_key() + ' ' + resume->code;
  routed_[link.serial] = Routed{&link, {}, true, r};
  route(link.serial, std::move(r));
}

void ClusterHub::fresh_desktop(Link& link, bool room) {
  link.role = Role::desktop;
  link.room = room;
  if (!engine_.up()) {
    // No code can be reserved now; the desktop tries again after its back-off.
    metrics().refused("try_later");
    link.close_try_later();
    return;
  }
  // A code is reserved in its own slot while the session is listed under its owner's address and
  // in the cluster's total (each its own slot, each listing refused when full).
  auto c = std::make_shared<Creation>();
  c->serial = link.serial;
  c->room = room;
  c->owner = haddr(link.client_key());
  constexpr int kCandidates = 8;
  for (int i = 0; i < kCandidates; ++i) c->codes.push_back(random_code());
  routed_[c->serial] = Routed{&link, {}, true, Route{Via::desktop, {}, {}, {}, room, {}, 0, {}}};
  reserve_code(c);
}

// One candidate code: its reservation and both listings go out at once (one round trip); once all
// three answered, a refusal or a taken code gives back what this attempt added.
void ClusterHub::reserve_code(std::shared_ptr<Creation> c) {
  struct Attempt {
    int left = 3;
    bool known = true;
    int reserved = 0, owner = 0, total = 0;  // the scripts' answers
  };
  auto at = std::make_shared<Attempt>();
  const std::string h = hcode(c->codes[c->tried]);
  const std::string record =
      signed_record("s", h, me_ + " 2 " + (c->room ? "1" : "0") + " - - " + c->owner + " 0 0 - - - - -");
  const std::string ttl = std::to_string(ttl_.count());
  auto one = [this, c, at, h](int which, std::optional<EngineValue> v) {
    const int n = v && v->kind == EngineValue::integer ? static_cast<int>(v->n) : 0;
    if (!v || v->kind != EngineValue::integer) at->known = false;
    (which == 0 ? at->reserved : which == 1 ? at->owner : at->total) = n;
    if (--at->left > 0) return;
    const bool gone = !pending(c->serial);
    const bool ok = at->known && at->reserved == 1 && at->owner > 0 && at->total > 0;
    if (ok && !gone) return created(c, true, false);
    // Give back what this attempt took: the record if it was reserved (ending it also unlists),
    // otherwise only the listings it added (a taken code's own listings stay).
    if (at->reserved == 1) {
      end_in_engine(h, me_, "", std::chrono::milliseconds(0), c->owner);
    } else {
      if (at->owner == 1) engine_.call(ClusterEngine::owner_key(c->owner), {"ZREM", ClusterEngine::owner_key(c->owner), h});
      if (at->total == 1) engine_.call(ClusterEngine::sessions_key(), {"ZREM", ClusterEngine::sessions_key(), h});
    }
    if (gone) return;
    if (!at->known) return created(c, false, true);
    if (at->owner == 0 || at->total == 0) return created(c, false, false);
    // The code is live or remembered as ended: the next candidate.
    if (++c->tried >= c->codes.size()) return created(c, false, false);
    reserve_code(c);
  };
  const std::string cap_owner = std::to_string(cfg_.max_conns_per_addr), cap_total = std::to_string(cfg_.max_sessions);
  engine_.run(ClusterEngine::kReserve, {ClusterEngine::session_key(h), ClusterEngine::ended_key(h)}, {record, ttl},
              [one](std::optional<EngineValue> v) { one(0, std::move(v)); });
  engine_.run(ClusterEngine::kList, {ClusterEngine::owner_key(c->owner)}, {h, cap_owner, ttl},
              [one](std::optional<EngineValue> v) { one(1, std::move(v)); });
  engine_.run(ClusterEngine::kList, {ClusterEngine::sessions_key()}, {h, cap_total, ttl},
              [one](std::optional<EngineValue> v) { one(2, std::move(v)); });
}

void ClusterHub::created(const std::shared_ptr<Creation>& c, bool made, bool engine_away) {
  Link* l = pending(c->serial);
  if (!l) return;
  routed_.erase(c->serial);
  if (engine_away) {
    metrics().refused("try_later");
    l->close_try_later();
  } else if (!made) {
    hub_.refuse(*l, "rate_limited", true);
  } else {
    const std::string& code = c->codes[c->tried];
    owners_[code] = c->owner;
    hub_.desktop_fresh_with(*l, c->room, code);
  }
}

void ClusterHub::phone_open(Link& link) { hub_.phone_open(link); }

void ClusterHub::on_text(Link& link, std::string_view text) {
  auto it = routed_.find(link.serial);
  if (it != routed_.end()) {
    // Frames of a socket whose session is still being looked up are dropped, as frames
    // that come before a session are.
    if (!it->second.pending) forward(it->second, 'T', link.serial, text);
    return;
  }
  if (link.role == Role::phone && !link.session && link.slot == 0) {
    phone_first(link, text);
    return;
  }
  hub_.on_text(link, text);
}

void ClusterHub::phone_first(Link& link, std::string_view text) {
  auto o = text == "ping" ? std::nullopt : JsonObject::parse(text);
  auto t = o ? o->plain_string("t") : std::nullopt;
  auto code = o ? o->plain_string("code") : std::nullopt;
  // Anything but a join with a well-formed code is the hub's to answer (or to ignore) here.
  if (!t || (*t != "join" && *t != "rejoin") || !code || !is_code(*code)) {
    hub_.on_text(link, text);
    return;
  }
  const bool manual = *t == "join" && !o->get("token");
  if (!manual && registry_.find(*code)) {
    hub_.on_text(link, text);
    return;
  }
  Route r{Via::phone, std::string(*code), {}, std::string(text), false, {}, 0, {}};
  r.opening = "p 0 " + link.client_key() + ' ' + r.code;
  const std::uint64_t serial = link.serial;
  routed_[serial] = Routed{&link, {}, true, r};
  if (!manual) {
    route(serial, std::move(r));
    return;
  }
  // Code-only joins are limited across the cluster: ask before the code is even looked up.
  manual_join(link.client_key(), false, [this, serial, r = std::move(r)](std::optional<EngineValue> v) mutable {
    Link* l = pending(serial);
    if (!l) return;
    if (!v) {
      give_up(serial);
    } else if (v->kind != EngineValue::integer || v->n != 1) {
      routed_.erase(serial);
      hub_.refuse(*l, "rate_limited", true);
    } else {
      route(serial, std::move(r));
    }
  });
}

void ClusterHub::on_closed(Link& link) {
  auto it = routed_.find(link.serial);
  if (it != routed_.end() && it->second.link == &link) {
    if (!it->second.pending) forward(it->second, 'X', link.serial, "");
    routed_.erase(it);
    return;
  }
  hub_.on_closed(link);
}

void ClusterHub::on_flood(Link& link) {
  auto it = routed_.find(link.serial);
  if (it != routed_.end() && it->second.link == &link) {
    if (!it->second.pending) {
      forward(it->second, 'F', link.serial, "");
      return;
    }
    routed_.erase(it);
  }
  hub_.on_flood(link);
}

Health ClusterHub::health(std::size_t connections) const {
  const bool up = engine_.up();
  Health h;
  h.status = up ? 200 : 503;
  h.body = std::string("{\"ok\":") + (up ? "true" : "false") +
           ",\"sessions\":" + std::to_string(registry_.live_count()) +
           ",\"phones\":" + std::to_string(hub_.phone_count()) +
           ",\"connections\":" + std::to_string(connections) + ",\"cluster\":{\"instance\":\"" + engine_.name() +
           "\",\"engine\":\"" + (up ? "up" : "down") + "\",\"instances\":" +
           std::to_string(engine_.live_instances()) + ",\"sessions\":" +
           std::to_string(engine_.cluster_sessions()) + "}}";
  return h;
}

void ClusterHub::shutdown() {
  // The sessions outlive this instance: their sockets elsewhere are closed so that they come
  // back through another instance, which takes the sessions over. Nobody is told "ended".
  stopping_ = true;
  for (auto& [name, peer] : peers_)
    for (auto& [serial, l] : peer.links) l->close(nullptr, {});
  engine_.leave();
}

// ---- routing ---------------------------------------------------------------------------------

Link* ClusterHub::pending(std::uint64_t serial) {
  auto it = routed_.find(serial);
  return it != routed_.end() && it->second.pending ? it->second.link : nullptr;
}

void ClusterHub::give_up(std::uint64_t serial) {
  Link* l = pending(serial);
  if (!l) return;
  routed_.erase(serial);
  // The client tries again (a desktop after its back-off, a phone within its retry window).
  metrics().refused("try_later");
  l->session = nullptr;
  l->close_try_later();
}

void ClusterHub::open_here(Link& link, const Route& r) {
  routed_.erase(link.serial);
  if (r.via == Via::desktop)
    hub_.desktop_open(link, r.room, r.resume);
  else
    hub_.on_text(link, r.text);
}

void ClusterHub::route(std::uint64_t serial, Route r) {
  Link* l = pending(serial);
  if (!l) return;
  if (registry_.find(r.code)) {
    open_here(*l, r);
    return;
  }
  std::string h = hcode(r.code);
  engine_.get_both(ClusterEngine::session_key(h), ClusterEngine::ended_key(h), [this, serial, r, h](std::optional<EngineValue> v) mutable {
    Link* l = pending(serial);
    if (!l) return;
    if (!v || v->items.size() != 2) {
      give_up(serial);
      return;
    }
    // A record that fails its check is as good as none.
    std::optional<std::string> rec, ended;
    if (v->items[0].kind == EngineValue::string) rec = checked_record("s", h, v->items[0].s);
    if (v->items[1].kind == EngineValue::string) ended = checked_record("e", h, v->items[1].s);
    if (registry_.find(r.code) || !rec) {
      // Not live anywhere else: the hub answers, knowing what the engine remembers of an end.
      if (!registry_.find(r.code) && ended) {
        auto f = fields(*ended);
        EndedRecord e;
        e.expired = f[0] == "expired";
        for (std::size_t i = 1; i < f.size(); ++i) e.secret_hashes.push_back(from_hex(f[i]));
        registry_.remove(r.code, std::move(e), kEndedHint);
      }
      open_here(*l, r);
      return;
    }
    std::string home = rec->substr(0, rec->find(' '));
    r.record = v->items[0].s;
    if (home == me_) {
      // Ours by the record, but not in memory.
      if (adopt(r.code, *rec))
        open_here(*l, r);
      else
        give_up(serial);
      return;
    }
    Routed& rt = routed_[serial];
    rt.route.record = r.record;
    rt.home = home;
    rt.pending = false;
    rt.heard = std::chrono::steady_clock::now();
    to_peer(home, 'O', serial, r.opening, r.via == Via::desktop ? std::string_view(r.resume.resume) : r.text,
            [this, serial, r, h, home](std::optional<long long> delivered) {
              if (delivered && *delivered > 0) return;
              auto it = routed_.find(serial);
              if (it == routed_.end() || it->second.pending || it->second.home != home) return;
              // Nobody listens for that instance: take the session over once it counts as gone.
              it->second.pending = true;
              it->second.home.clear();
              claim(serial, r, h, home);
            });
  });
}

// Takes the session over from `home`, whose record was `r.record` when it was looked up: the
// engine swaps in the record with this instance as home only if the old one is unchanged.
void ClusterHub::claim(std::uint64_t serial, Route r, const std::string& h, const std::string& home) {
  if (r.record.empty()) {  // not looked up yet
    route(serial, std::move(r));
    return;
  }
  std::string ttl = std::to_string(ttl_.count());
  auto body = checked_record("s", h, r.record);
  auto sp = body ? body->find(' ') : std::string::npos;
  if (sp == std::string::npos) {
    give_up(serial);
    return;
  }
  std::string mine = me_ + body->substr(sp);
  std::string next = signed_record("s", h, mine);
  // The running list and the record live in different slots: first whether the home still
  // counts as running, then the swap, which holds only if the record did not change meanwhile.
  engine_.run(ClusterEngine::kLive, {ClusterEngine::live_key()}, {home},
              [this, serial, r, h, home, mine, next, ttl](std::optional<EngineValue> live) mutable {
    if (!pending(serial)) return;
    if (!live || live->kind != EngineValue::integer) return give_up(serial);
    if (live->n == 1) return retry_later(serial, std::move(r));  // wait for its entry to run out
    const std::string record = r.record;
    engine_.run(ClusterEngine::kClaim, {ClusterEngine::session_key(h)}, {home, record, next, ttl},
              [this, serial, r, mine](std::optional<EngineValue> v) mutable {
    Link* l = pending(serial);
    if (!l) return;
    if (!v || v->kind != EngineValue::array || v->items.empty()) {
      give_up(serial);
      return;
    }
    switch (v->items[0].n) {
      case 0:  // ended meanwhile
        open_here(*l, r);
        return;
      case 1:  // another instance took it first
        if (++r.attempt > kMaxReroutes)
          give_up(serial);
        else
          route(serial, std::move(r));
        return;
      default:
        if (adopt(r.code, mine))
          open_here(*l, r);
        else
          give_up(serial);
    }
  });
  });
}

void ClusterHub::retry_later(std::uint64_t serial, Route r) {
  if (++r.attempt > kMaxClaimWaits) {
    give_up(serial);
    return;
  }
  auto wait = std::make_shared<Deadline>(io_);
  wait->arm(kClaimWait, [this, wait, serial, r = std::move(r)]() mutable { route(serial, std::move(r)); });
}

// ---- messages between instances --------------------------------------------------------------
//
// "<op> <from> <serial> <head>\n<body>". From a socket's instance to its session's home: O (open:
// head "d|p <room> <client key> <code>", body the resume value or the join frame), T (a frame), X
// (closed), F (flood). From the home back: S (send: head "<move 0|1> <source slot>"), C (close:
// head the delay in ms, body the last frame or nothing), D (deadline in ms), d (clear it), R (the
// session is not here: route again).

void ClusterHub::to_peer(const std::string& peer, char op, std::uint64_t serial, std::string_view head,
                         std::string_view body) {
  to_peer(peer, op, serial, head, body, nullptr);
}

void ClusterHub::to_peer(const std::string& peer, char op, std::uint64_t serial, std::string_view head,
                         std::string_view body, std::function<void(std::optional<long long>)> delivered) {
  // Messages to one instance leave together, once per turn of the loop: one publish carries all
  // that this turn produced for it on one lane, each message behind its length (4 bytes,
  // little-endian). A socket's messages always take the same lane (the engine shard they cross),
  // so they stay in order: the lane of the pair of instances (--cluster-lanes pair), or the
  // socket's own, which spreads the sockets of one pair over the shards.
  const std::size_t lane =
      (cfg_.cluster_lanes == Config::Lanes::pair ? pair_lane_ + std::hash<std::string_view>{}(peer) : serial) %
      engine_.lanes();
  Outbox* out = nullptr;
  if (!delivered) {
    std::string k = peer;
    k += '/';
    k += std::to_string(lane);
    out = &outbox_[k];
    if (out->peer.empty()) {
      out->peer = peer;
      out->lane = lane;
    }
  }
  std::string& box = out ? out->buf : scratch_;
  if (delivered) {
    flush(peer, lane);  // what waits for that instance goes first
    scratch_.clear();
  }
  const std::size_t start = box.size();
  box.append(4, '\0');
  box += op;
  box += ' ';
  box += me_;
  box += ' ';
  char num[24];
  auto [end, ec] = std::to_chars(num, num + sizeof num, serial);
  (void)ec;
  box.append(num, end);
  box += ' ';
  box += head;
  box += '\n';
  box += body;
  const auto len = static_cast<std::uint32_t>(box.size() - start - 4);
  for (int i = 0; i < 4; ++i) box[start + static_cast<std::size_t>(i)] = static_cast<char>((len >> (8 * i)) & 0xff);
  if (delivered) {
    engine_.publish(peer, lane, scratch_, std::move(delivered));
    return;
  }
  if (box.size() >= kMaxBatch) {
    send_out(*out);
    return;
  }
  // Messages of one turn of the loop leave together, in one publish.
  if (out->armed) return;
  out->armed = true;
  boost::asio::post(io_, [this, out] {
    out->armed = false;
    send_out(*out);
  });
}

void ClusterHub::flush(const std::string& peer, std::size_t lane) {
  auto it = outbox_.find(peer + '/' + std::to_string(lane));
  if (it != outbox_.end()) send_out(it->second);
}

void ClusterHub::send_out(Outbox& out) {
  if (out.buf.empty()) return;
  engine_.publish(out.peer, out.lane, out.buf);
  out.buf.clear();
}

void ClusterHub::forward(const Routed& r, char op, std::uint64_t serial, std::string_view body) {
  to_peer(r.home, op, serial, "", body);
}

void ClusterHub::on_message(std::string_view payload, bool stale) {
  while (payload.size() >= 4) {
    std::uint32_t len = 0;
    for (int i = 0; i < 4; ++i) len |= static_cast<std::uint32_t>(static_cast<unsigned char>(payload[static_cast<std::size_t>(i)])) << (8 * i);
    payload.remove_prefix(4);
    if (len > payload.size()) return;
    handle(payload.substr(0, len), stale);
    payload.remove_prefix(len);
  }
}

void ClusterHub::handle(std::string_view payload, bool stale) {
  auto nl = payload.find('\n');
  if (nl == std::string_view::npos || nl < 2) return;
  std::string_view header = payload.substr(0, nl), body = payload.substr(nl + 1);
  const char op = header[0];
  header.remove_prefix(2);
  auto sp = header.find(' ');
  if (sp == std::string_view::npos) return;
  std::string_view from = header.substr(0, sp);
  header.remove_prefix(sp + 1);
  sp = header.find(' ');
  std::uint64_t serial = 0;
  if (!number(header.substr(0, sp), serial)) return;
  std::string_view rest = sp == std::string_view::npos ? std::string_view{} : header.substr(sp + 1);
  if (stale) {
    // What a stale payload carries for the live stream is late: frames either way are dropped,
    // and a socket that wanted to open is told to look again (it may well be gone by now, and
    // an answer to it could hand a new resume value to nobody). Closes and deadlines still count.
    if (op == 'T' || op == 'S') return;
    if (op == 'O') {
      to_peer(std::string(from), 'R', serial, "", "");
      return;
    }
  }
  if (op == 'O' || op == 'T' || op == 'X' || op == 'F')
    from_socket_side(op, from, serial, rest, body);
  else
    from_home(op, from, serial, rest, body);
}

void ClusterHub::from_socket_side(char op, std::string_view from, std::uint64_t serial, std::string_view rest,
                                  std::string_view body) {
  if (op == 'O') {
    auto f = fields(rest);
    if (f.size() != 4) return;
    std::string peer_name(from);
    std::string code(f[3]);
    if (stopping_ || !registry_.find(code)) {
      to_peer(peer_name, 'R', serial, "", "");
      return;
    }
    Peer& peer = peers_[peer_name];
    peer.heard = std::chrono::steady_clock::now();
    if (peer.links.count(serial)) return;
    auto made = std::make_unique<RemoteLink>(*this, peer_name, serial, std::string(f[2]));
    RemoteLink& l = *made;
    peer.links.emplace(serial, std::move(made));
    if (f[0] == "d") {
      hub_.desktop_open(l, f[1] == "1", ResumeRequest{code, std::string(body)});
    } else {
      hub_.phone_open(l);
      hub_.on_text(l, body);
    }
    return;
  }
  auto p = peers_.find(std::string(from));
  if (p == peers_.end()) return;
  p->second.heard = std::chrono::steady_clock::now();
  auto it = p->second.links.find(serial);
  if (it == p->second.links.end()) return;
  RemoteLink& l = *it->second;
  if (op == 'T') {
    hub_.on_text(l, body);
  } else if (op == 'F') {
    hub_.on_flood(l);
  } else {  // X
    hub_.on_closed(l);
    p->second.links.erase(it);
    if (p->second.links.empty()) peers_.erase(p);
  }
}

void ClusterHub::from_home(char op, std::string_view from, std::uint64_t serial, std::string_view rest,
                           std::string_view body) {
  auto it = routed_.find(serial);
  if (it == routed_.end()) return;
  Routed& r = it->second;
  // Only the instance this socket was relayed to speaks for it.
  if (r.pending || r.home != from) return;
  r.heard = std::chrono::steady_clock::now();
  Link* l = r.link;
  if (op == 'R') {
    // The home does not hold the session (any more), or is shutting down: take the session
    // over if that instance no longer counts as live, or follow it to wherever it went.
    std::string home = std::move(r.home);
    r.pending = true;
    r.home.clear();
    Route again = r.route;
    const std::string h = hcode(again.code);
    if (++again.attempt > kMaxReroutes)
      give_up(serial);
    else
      claim(serial, std::move(again), h, home);
    return;
  }
  switch (op) {
    case 'S': {
      if (rest.size() < 3) return;
      l->send_copy(body, rest[0] == '1' ? FrameKind::move : FrameKind::other, rest[2] - '0');
      return;
    }
    case 'C': {
      long long ms = 0;
      number(rest, ms);
      Frame last = body.empty() ? nullptr : std::make_shared<const std::string>(body);
      l->close(std::move(last), std::chrono::milliseconds(ms));
      return;
    }
    case 'D': {
      long long ms = 0;
      if (number(rest, ms)) l->set_deadline(std::chrono::milliseconds(ms));
      return;
    }
    case 'd':
      l->clear_deadline();
      return;
    default:
      return;
  }
}

// ---- liveness --------------------------------------------------------------------------------

void ClusterHub::sweep() {
  if (engine_.live_known()) {
    // Sockets here whose session's home is gone: closed, so that they come back and take the
    // session over (or find it taken over).
    // An instance counts as gone when the running list lacks it and it has not been heard from
    // for longer than an entry of that list lasts: one that just started (or came back under its
    // name) may not be on the list yet.
    const auto quiet_since = std::chrono::steady_clock::now() - kDeadAfter;
    std::vector<std::uint64_t> orphans;
    for (auto& [serial, r] : routed_)
      if (!r.pending && r.heard < quiet_since && !engine_.is_live(r.home)) orphans.push_back(serial);
    for (auto serial : orphans) {
      auto it = routed_.find(serial);
      Link* l = it->second.link;
      // The home may only be stopped for a while: told, it lets the socket go when it is back,
      // instead of serving a phone or desktop that is not there.
      forward(it->second, 'X', serial, "");
      routed_.erase(it);
      l->session = nullptr;
      l->close(nullptr, {});
    }
    // Sockets of sessions here that sat on an instance that is gone: dropped.
    for (auto p = peers_.begin(); p != peers_.end();) {
      if (p->second.heard >= quiet_since || engine_.is_live(p->first)) {
        ++p;
        continue;
      }
      auto links = std::move(p->second.links);
      p = peers_.erase(p);
      for (auto& [serial, l] : links) hub_.on_closed(*l);
    }
  }
  sweep_.arm(kSweep, [this] { sweep(); });
}

}  // namespace zestrel::relay
