#include "core/relay.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <utility>

#include "core/json_scan.hpp"
#include "core/metrics.hpp"
#include "core/secure_random.hpp"

namespace zestrel::relay {

const char* const kSlotColors[Session::kSlots] = {"#FF3B30", "#0A84FF", "#30D158", "#FF9F0A",
                                                  "#BF5AF2"};

namespace {

constexpr std::size_t kMaxForwardedFrame = 480;
constexpr std::int64_t kMaxInk = (std::int64_t{1} << 53) - 1;

Frame make(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

// Frames without variable parts are built once.
const Frame& fixed(std::string_view t) {
  static std::unordered_map<std::string_view, Frame> cache;
  auto it = cache.find(t);
  if (it == cache.end()) {
    it = cache.emplace(t, make(t == "pong" ? std::string("pong")
                                           : "{\"t\":\"" + std::string(t) + "\"}")).first;
  }
  return it->second;
}

const Frame& error_frame(std::string_view code) {
  static std::unordered_map<std::string_view, Frame> cache;
  auto it = cache.find(code);
  if (it == cache.end())
    it = cache.emplace(code, make("{\"t\":\"error\",\"code\":\"" + std::string(code) + "\"}")).first;
  return it->second;
}

const Frame& keep_frame(bool on) {
  static const Frame yes = make(R"({"t":"keep","on":true})");
  static const Frame no = make(R"({"t":"keep","on":false})");
  return on ? yes : no;
}

Frame slot_frame(std::string_view t, int slot) {
  return make("{\"t\":\"" + std::string(t) + "\",\"slot\":" + std::to_string(slot) + "}");
}

Frame ink_frame(std::int64_t n) { return make("{\"t\":\"ink\",\"n\":" + std::to_string(n) + "}"); }

Frame session_frame(const Session& s, const std::string& token, const std::string& resume) {
  return make("{\"t\":\"session\",\"code\":\"" + s.code + "\",\"token\":\"" + token +
              "\",\"resume\":\"" + resume + "\"}");
}

const char* b(bool v) { return v ? "true" : "false"; }

bool is_forwarded_type(std::string_view t) {
  return t == "down" || t == "up" || t == "slide" || t == "keep" || t == "pad" || t == "undo" ||
         t == "clear_ink" || t == "spot";
}

// The screen and slideshow actions a phone may ask the desktop for (each a key press there).
constexpr std::string_view kActions[] = {"black", "white", "start", "start_here", "end"};

bool is_action(std::string_view a) {
  return std::find(std::begin(kActions), std::end(kActions), a) != std::end(kActions);
}

// The "act" member of a desktop's offer: a JSON array (the scanner has checked that it is well
// formed) of distinct action names, written without escapes. Appends it compactly to `out`; false
// when the array holds anything else.
bool offered_actions(std::string_view raw, std::string& out) {
  std::size_t i = 1;  // past '['
  auto ws = [&] {
    while (raw[i] == ' ' || raw[i] == '\t' || raw[i] == '\n' || raw[i] == '\r') ++i;
  };
  bool seen[std::size(kActions)] = {};
  out += '[';
  ws();
  if (raw[i] == ']') {
    out += ']';
    return true;
  }
  for (;;) {
    if (raw[i] != '"') return false;  // not a string
    const std::size_t end = raw.find('"', i + 1);
    // A name with an escape holds a backslash, so it matches no action.
    const auto at = std::find(std::begin(kActions), std::end(kActions), raw.substr(i + 1, end - i - 1));
    if (at == std::end(kActions)) return false;
    bool& dup = seen[at - std::begin(kActions)];
    if (dup) return false;
    dup = true;
    if (out.back() != '[') out += ',';
    out.append("\"").append(*at).append("\"");
    i = end + 1;
    ws();
    if (raw[i] == ']') {
      out += ']';
      return true;
    }
    ++i;  // ','
    ws();
  }
}

// Why a phone is told its session is over: the desktop ended it (or kicked the phone), its
// grace time ran out, or the relay is shutting down (the phone may find it again later).
const Frame& ended_frame(std::string_view reason = {}) {
  static const Frame plain = make(R"({"t":"ended"})");
  static const Frame expired = make(R"({"t":"ended","reason":"expired"})");
  static const Frame shutdown = make(R"({"t":"ended","reason":"shutdown"})");
  return reason == "expired" ? expired : reason == "shutdown" ? shutdown : plain;
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The phone's clock as seen from here: each frame that carries the phone's time "at" gives one
// (relay time − at); the smallest is the quickest trip plus the clocks' offset. Windows of 30 s
// let the figure rise again when the phone's clock is set back.
void note_clock(PhoneSlot& p, std::int64_t at, std::int64_t now) {
  constexpr std::int64_t kWindow = 30'000;
  const std::int64_t skew = now - at;
  if (p.skew_window < 0) {
    p.skew_now = p.skew_before = skew;
    p.skew_window = now;
  } else if (now - p.skew_window >= kWindow) {
    p.skew_before = p.skew_now;
    p.skew_now = skew;
    p.skew_window = now;
  } else {
    p.skew_now = std::min(p.skew_now, skew);
  }
}

// A slide press's id as the relay echoes it: 1 to 64 of A-Za-z0-9_- (written without escapes).
bool is_press_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// Parts a socket from its session and closes it, after `last` if given.
void detach(Link*& held, const Frame& last = nullptr) {
  if (Link* l = std::exchange(held, nullptr)) {
    l->session = nullptr;
    l->close(last);
  }
}

// Stops every grace time of the session and closes its sockets; phones are told it is over.
void close_links(Session& s, const Frame& ended) {
  for (auto& p : s.slots) {
    p.grace.clear();
    detach(p.link, ended);
  }
  s.desktop_grace.clear();
  detach(s.desktop);
}

}  // namespace

Hub::Hub(boost::asio::io_context& io, const Config& cfg, std::unique_ptr<SessionRegistry> registry,
         SecretHasher hasher)
    : io_(io),
      cfg_(cfg),
      registry_(std::move(registry)),
      hasher_(std::move(hasher)),
      local_limit_(cfg.manual_addr_per_hour / 3600.0, cfg.manual_addr_burst, cfg.manual_global_per_min / 60.0,
                   cfg.manual_global_burst) {
  epoch_ = to_hex(hasher_.hash("zestrel relay epoch")).substr(0, 16);
}

void Hub::log(const char* fmt, ...) const {
  if (!cfg_.verbose) return;
  std::va_list ap;
  va_start(ap, fmt);
  std::fputs("zestrel-relay: ", stderr);
  std::vfprintf(stderr, fmt, ap);
  std::fputc('\n', stderr);
  va_end(ap);
}

bool Hub::secret_in(const std::vector<std::string>& hashes, std::string_view presented) const {
  if (!is_secret_shape(presented)) return false;
  const std::string h = hasher_.hash(presented);
  bool hit = false;
  for (const auto& stored : hashes) hit |= secret_equal(stored, h);
  return hit;
}

// ---- desktop -------------------------------------------------------------------------------

void Hub::desktop_open(Link& link, bool room, std::optional<ResumeRequest> resume) {
  link.role = Role::desktop;
  link.room = room;
  if (resume)
    desktop_resume(link, room, *resume);
  else
    desktop_fresh(link, room);
}

void Hub::desktop_fresh(Link& link, bool room) {
  auto code = admit_fresh(link);
  if (!code) {
    refuse(link, "rate_limited", true);
    return;
  }
  desktop_fresh_with(link, room, std::move(*code));
}

std::optional<std::string> Hub::admit_fresh(const Link& link) {
  auto owned = sessions_per_addr_.find(link.client_key());
  std::size_t held = owned == sessions_per_addr_.end() ? 0 : owned->second;
  if (registry_->live_count() >= cfg_.max_sessions || held >= cfg_.max_conns_per_addr) return std::nullopt;
  return registry_->fresh_code();
}

void Hub::desktop_fresh_with(Link& link, bool room, std::string code) {
  link.role = Role::desktop;
  link.room = room;
  auto s = std::make_shared<Session>(io_);
  s->serial = next_session_serial_++;
  s->code = std::move(code);
  s->room = room;
  const std::string token = random_secret(), resume = random_secret();
  s->token_hash = hasher_.hash(token);
  s->resume_hash = hasher_.hash(resume);
  s->owner_key = link.client_key();
  ++sessions_per_addr_[s->owner_key];
  s->desktop = &link;
  link.session = s.get();
  registry_->insert(s);
  ++metrics().sessions_opened;
  link.send(session_frame(*s, token, resume));
  log("session #%llu opened (%s) by link #%llu", (unsigned long long)s->serial,
      room ? "room" : "single", (unsigned long long)link.serial);
  if (cfg_.show_codes) {
    std::printf("zestrel-relay: pairing code %s\n", s->code.c_str());
    std::fflush(stdout);
  }
  changed(*s);
}

void Hub::adopt(std::shared_ptr<Session> s) {
  s->serial = next_session_serial_++;
  s->desktop = nullptr;
  ++sessions_per_addr_[s->owner_key];
  registry_->insert(s);
  arm_desktop_grace(*s);
  for (int n = 1; n <= s->capacity(); ++n)
    if (s->slot(n).away()) arm_phone_grace(*s, n);
  log("session #%llu adopted", (unsigned long long)s->serial);
}

void Hub::desktop_resume(Link& link, bool room, const ResumeRequest& rq) {
  SessionPtr s = is_code(rq.code) ? registry_->find(rq.code) : nullptr;
  bool proven =
      s && s->room == room && is_secret_shape(rq.resume) && hasher_.matches(s->resume_hash, rq.resume);
  if (!proven) {
    const EndedRecord* e = (!s && is_code(rq.code)) ? registry_->find_ended(rq.code) : nullptr;
    if (e && secret_in(e->secret_hashes, rq.resume))
      refuse(link, e->expired ? "expired" : "ended");
    else
      refuse(link, "not_found");
    return;
  }
  bool was_away = s->desktop == nullptr;
  detach(s->desktop);  // a resume while the old socket still looks open takes over
  s->desktop_grace.clear();
  s->desktop = &link;
  link.session = s.get();
  const std::string token = random_secret(), resume = random_secret();
  s->token_hash = hasher_.hash(token);
  s->resume_hash = hasher_.hash(resume);
  link.send(session_frame(*s, token, resume));
  report_phones_to_desktop(*s);
  if (was_away) tell_phones(*s, fixed("desktop_back"));
  log("session #%llu resumed by link #%llu", (unsigned long long)s->serial,
      (unsigned long long)link.serial);
  changed(*s);
}

void Hub::report_phones_to_desktop(Session& s) {
  for (int n = 1; n <= s.capacity(); ++n)
    tell_desktop(s, s.slot(n).used ? PhoneEvent::joined : PhoneEvent::vacant, n);
  for (int n = 1; n <= s.capacity(); ++n)
    if (s.slot(n).away()) tell_desktop(s, PhoneEvent::left, n);
}

void Hub::desktop_text(Link& link, Session& s, std::string_view text) {
  if (text == "ping") {
    link.send(fixed("pong"));
    return;
  }
  auto o = JsonObject::parse(text);
  if (!o) return;
  auto t = o->plain_string("t");
  if (!t) return;
  if (*t == "keep") {
    auto on = o->boolean("on");
    if (!on) return;
    s.keep = *on;
    tell_phones(s, keep_frame(*on));
    changed(s);
  } else if (*t == "ink") {
    // Only the room endpoint names the slot.
    auto slot = s.room ? o->integer("s", 1, s.capacity()) : std::optional<std::int64_t>(1);
    auto n = o->integer("n", 0, kMaxInk);
    if (!slot || !n) return;
    PhoneSlot& p = s.slot(static_cast<int>(*slot));
    if (!p.used) return;
    p.ink = *n;
    if (p.link) p.link->send(ink_frame(*n));
    changed(s);
  } else if (*t == "offer") {
    // What the desktop can do for its phones: kept (re-written compactly) for every phone that
    // joins or comes back later, and told to the present ones now.
    auto slide = o->boolean("slide");
    auto spot = o->boolean("spot");
    const JsonValue* act = o->get("act");
    if (o->size() != 4 || !slide || !spot || !act || act->kind != JsonKind::array) return;
    std::string f = std::string("{\"t\":\"offer\",\"slide\":") + b(*slide) + ",\"act\":";
    if (!offered_actions(act->raw, f)) return;
    f.append(",\"spot\":").append(b(*spot)).append("}");
    s.offer = make(std::move(f));
    tell_phones(s, s.offer);
  } else if (*t == "end") {
    log("session #%llu ended by its desktop", (unsigned long long)s.serial);
    end_session(s, false);
  } else if (*t == "kick" && s.room) {
    for (int n = 1; n <= s.capacity(); ++n) {
      if (!s.slot(n).used) continue;
      detach(s.slot(n).link, ended_frame());
      phone_gone(s, n);
    }
    changed(s);
  }
}

void Hub::desktop_dropped(Session& s) {
  s.desktop = nullptr;
  arm_desktop_grace(s);
  tell_phones(s, fixed("desktop_away"));
  log("desktop of session #%llu dropped", (unsigned long long)s.serial);
  changed(s);
}

void Hub::arm_desktop_grace(Session& s) {
  // The callback holds the session until the grace time ends or is cleared.
  s.desktop_grace.arm(cfg_.desktop_grace, [this, sp = s.shared_from_this()] {
    if (sp->desktop) return;
    log("session #%llu expired", (unsigned long long)sp->serial);
    end_session(*sp, true);
  });
}

void Hub::end_session(Session& s, bool expired) {
  SessionPtr hold = s.shared_from_this();
  EndedRecord rec;
  rec.expired = expired;
  rec.secret_hashes = {s.token_hash, s.resume_hash};
  for (auto& p : s.slots) {
    if (p.used) rec.secret_hashes.push_back(p.presume_hash);
    if (p.used && !p.unconfirmed_presume_hash.empty()) rec.secret_hashes.push_back(p.unconfirmed_presume_hash);
  }
  close_links(s, ended_frame(expired ? "expired" : ""));
  for (auto& p : s.slots) p.used = false;
  auto owned = sessions_per_addr_.find(s.owner_key);
  if (owned != sessions_per_addr_.end() && --owned->second == 0) sessions_per_addr_.erase(owned);
  if (listener_) listener_->ended(s, rec);
  registry_->remove(s.code, std::move(rec), cfg_.ended_memory);
}

// ---- phone ---------------------------------------------------------------------------------

void Hub::phone_open(Link& link) {
  link.role = Role::phone;
  link.set_deadline(cfg_.join_timeout);
}

void Hub::phone_join(Link& link, std::string_view text) {
  if (text == "ping") {
    link.send(fixed("pong"));
    return;
  }
  auto o = JsonObject::parse(text);
  if (!o) return;
  auto t = o->plain_string("t");
  if (!t || (*t != "join" && *t != "rejoin")) return;
  auto code = o->plain_string("code");
  if (!code) return;

  if (*t == "rejoin") {
    auto presume = o->plain_string("presume");
    if (!presume) return;
    SessionPtr s = is_code(*code) ? registry_->find(*code) : nullptr;
    int slot = 0;
    if (s && is_secret_shape(*presume)) {
      const std::string h = hasher_.hash(*presume);
      for (int n = 1; n <= s->capacity(); ++n) {
        const PhoneSlot& q = s->slot(n);
        if (!q.used) continue;
        bool hit = secret_equal(q.presume_hash, h);
        if (!q.unconfirmed_presume_hash.empty()) hit |= secret_equal(q.unconfirmed_presume_hash, h);
        if (hit) slot = n;
      }
    }
    if (!slot) {
      const EndedRecord* e = (!s && is_code(*code)) ? registry_->find_ended(*code) : nullptr;
      if (e && secret_in(e->secret_hashes, *presume)) {
        refuse(link, e->expired ? "expired" : "ended");
        return;
      }
      // A phone that names another memory of sessions than this relay's lost its session with it.
      auto known = o->plain_string("relay");
      if (known && *known != epoch_) {
        static const Frame restarted = make(R"({"t":"error","code":"not_found","restarted":true})");
        link.session = nullptr;
        link.slot = -1;
        log("link #%llu refused: not_found (relay restarted)", (unsigned long long)link.serial);
        link.close(restarted);
        return;
      }
      refuse(link, "not_found");
      return;
    }
    PhoneSlot& p = s->slot(slot);
    detach(p.link);  // a rejoin while the old socket still looks open replaces it
    p.grace.clear();
    p.link = &link;
    // The value presented stays good until the phone shows, by speaking, that it got the new one.
    if (p.unconfirmed_presume_hash.empty() || !secret_equal(p.unconfirmed_presume_hash, hasher_.hash(*presume)))
      p.unconfirmed_presume_hash = p.presume_hash;
    phone_welcome(link, *s, slot, o->integer("at", 0, kMaxInk));
    tell_desktop(*s, PhoneEvent::back, slot);
    log("phone in slot %d of session #%llu rejoined", slot, (unsigned long long)s->serial);
    changed(*s);
    return;
  }

  const JsonValue* tokv = o->get("token");
  if (tokv && (tokv->kind != JsonKind::string || tokv->escaped)) return;
  bool manual = tokv == nullptr;
  const std::string& key = link.client_key();
  if (manual && !limiter_->allowed(key)) {
    refuse(link, "rate_limited", true);
    return;
  }
  auto charge = [&] {
    if (manual && is_code(*code)) limiter_->charge(key);
  };
  SessionPtr s = is_code(*code) ? registry_->find(*code) : nullptr;
  bool ok = s && (manual || (is_secret_shape(tokv->raw) && hasher_.matches(s->token_hash, tokv->raw)));
  if (!ok) {
    charge();
    const EndedRecord* e = (!manual && !s && is_code(*code)) ? registry_->find_ended(*code) : nullptr;
    if (e && secret_in(e->secret_hashes, tokv->raw))
      refuse(link, e->expired ? "expired" : "ended");
    else
      refuse(link, "not_found");
    return;
  }
  int slot = 0;
  for (int n = s->capacity(); n >= 1; --n)
    if (!s->slot(n).used) slot = n;
  if (!slot && !s->room && !manual && s->slot(1).away()) {
    // The single session's phone is away (asleep, or gone without a word): whoever holds the QR
    // code's token may take its place rather than wait out its grace time. The away phone's
    // resume value stops working.
    PhoneSlot& p = s->slot(1);
    p.grace.clear();
    p.link = &link;
    p.ink = 0;
    p.unconfirmed_presume_hash.clear();
    phone_welcome(link, *s, 1, o->integer("at", 0, kMaxInk));
    tell_desktop(*s, PhoneEvent::joined, 1);
    log("phone took over the away phone's slot of session #%llu", (unsigned long long)s->serial);
    changed(*s);
    return;
  }
  if (!slot) {
    charge();
    refuse(link, s->room ? "full" : "taken");
    return;
  }
  PhoneSlot& p = s->slot(slot);
  p.used = true;
  p.link = &link;
  p.ink = 0;
  p.unconfirmed_presume_hash.clear();
  phone_welcome(link, *s, slot, o->integer("at", 0, kMaxInk));
  tell_desktop(*s, PhoneEvent::joined, slot);
  log("phone joined slot %d of session #%llu%s", slot, (unsigned long long)s->serial,
      manual ? " by code" : "");
  changed(*s);
}

void Hub::phone_welcome(Link& link, Session& s, int slot, std::optional<std::int64_t> at) {
  ++metrics().phones_welcomed;
  PhoneSlot& p = s.slot(slot);
  const std::string presume = random_secret();
  p.presume_hash = hasher_.hash(presume);
  p.asleep = false;  // a new socket is awake until the phone says otherwise
  p.skew_window = -1;
  if (at) note_clock(p, *at, now_ms());
  link.session = &s;
  link.slot = slot;
  link.clear_deadline();
  link.send(make(std::string("{\"t\":\"welcome\",\"room\":") + b(s.room) +
                 ",\"slot\":" + std::to_string(slot) + ",\"color\":\"" + kSlotColors[slot - 1] +
                 "\",\"presume\":\"" + presume + "\",\"keep\":" + b(s.keep) +
                 ",\"ink\":" + std::to_string(p.ink) + ",\"relay\":\"" + epoch_ +
                 "\",\"slide_ms\":" + std::to_string(cfg_.slide_max_age.count()) + "}"));
  if (s.offer) link.send(s.offer);
  if (!s.desktop) link.send(fixed("desktop_away"));
}

void Hub::phone_text(Link& link, Session& s, std::string_view text) {
  s.slot(link.slot).unconfirmed_presume_hash.clear();  // it got its welcome
  if (text == "ping") {
    link.send(fixed("pong"));
    return;
  }
  if (text.size() > kMaxForwardedFrame) return;
  auto o = JsonObject::parse(text);
  if (!o) return;
  auto t = o->plain_string("t");
  if (!t) return;
  if (*t == "bye") {
    int slot = link.slot;
    detach(s.slot(slot).link);
    log("phone in slot %d of session #%llu left", slot, (unsigned long long)s.serial);
    phone_gone(s, slot);
    changed(s);
    return;
  }
  PhoneSlot& p = s.slot(link.slot);
  if (*t == "move") {
    forward_to_desktop(s, link.slot, text, FrameKind::move);
  } else if (*t == "ping") {
    // A heartbeat that carries the phone's time.
    if (auto at = o->integer("at", 0, kMaxInk)) note_clock(p, *at, now_ms());
    link.send(fixed("pong"));
  } else if (*t == "sleep" || *t == "wake") {
    // Reported at once: an instance that takes the session over after its home died must know
    // which of the phones it finds away went to sleep.
    if (p.asleep != (*t == "sleep")) {
      p.asleep = *t == "sleep";
      changed(s);
    }
  } else if (*t == "slide" && o->get("at")) {
    auto at = o->integer("at", 0, kMaxInk);
    auto id = o->plain_string("id");
    auto dir = o->plain_string("dir");
    if (at && id && dir && is_press_id(*id) && (*dir == "next" || *dir == "prev"))
      phone_press(link, s, *at, *id,
                  std::string("{\"t\":\"slide\",\"id\":\"").append(*id).append("\",\"dir\":\"").append(*dir).append("\"}"));
  } else if (*t == "act") {
    // Only pages that know the press's answer send actions: one without "at" is not a press.
    auto at = o->integer("at", 0, kMaxInk);
    auto id = o->plain_string("id");
    auto a = o->plain_string("a");
    if (at && id && a && is_press_id(*id) && is_action(*a))
      phone_press(link, s, *at, *id,
                  std::string("{\"t\":\"act\",\"id\":\"").append(*id).append("\",\"a\":\"").append(*a).append("\"}"));
  } else if (is_forwarded_type(*t)) {
    forward_to_desktop(s, link.slot, text, FrameKind::other);
  }
}

void Hub::phone_press(Link& link, Session& s, std::int64_t at, std::string_view id, std::string_view press) {
  // A press is only worth making while it is fresh: one that spent longer on the way than the
  // phone's quickest recent frame by more than the allowed age is dropped, never delivered late.
  PhoneSlot& p = s.slot(link.slot);
  const std::int64_t now = now_ms();
  const std::int64_t late = p.skew_window < 0 ? 0 : (now - at) - std::min(p.skew_now, p.skew_before);
  note_clock(p, at, now);
  const bool ok = s.desktop != nullptr && late <= cfg_.slide_max_age.count();
  if (ok) {
    // The desktop gets the press as the phone's message, without the relay's fields.
    forward_to_desktop(s, link.slot, press, FrameKind::other);
  } else {
    log("press of slot %d of session #%llu dropped (%lld ms late)", link.slot,
        (unsigned long long)s.serial, (long long)late);
  }
  std::string f;
  f.append("{\"t\":\"slide_ack\",\"id\":\"").append(id).append("\",\"ok\":").append(b(ok)).append("}");
  link.send(make(std::move(f)));
}

void Hub::phone_dropped(Session& s, int slot) {
  s.slot(slot).link = nullptr;
  arm_phone_grace(s, slot);
  tell_desktop(s, PhoneEvent::left, slot);
  log("phone in slot %d of session #%llu dropped", slot, (unsigned long long)s.serial);
  changed(s);
}

void Hub::arm_phone_grace(Session& s, int slot) {
  const auto grace = s.slot(slot).asleep ? cfg_.phone_sleep_grace : cfg_.phone_grace;
  s.slot(slot).grace.arm(grace, [this, sp = s.shared_from_this(), slot] {
    if (!sp->slot(slot).away()) return;
    log("phone in slot %d of session #%llu gone", slot, (unsigned long long)sp->serial);
    phone_gone(*sp, slot);
    changed(*sp);
  });
}

void Hub::phone_gone(Session& s, int slot) {
  PhoneSlot& p = s.slot(slot);
  p.grace.clear();
  p.used = false;
  p.link = nullptr;
  p.presume_hash.clear();
  p.unconfirmed_presume_hash.clear();
  p.ink = 0;
  p.asleep = false;
  tell_desktop(s, PhoneEvent::gone, slot);
}

// ---- both ----------------------------------------------------------------------------------

void Hub::on_text(Link& link, std::string_view text) {
  if (link.role == Role::desktop) {
    if (link.session)
      desktop_text(link, *link.session, text);
    return;
  }
  if (link.session)
    phone_text(link, *link.session, text);
  else if (link.slot == 0)
    phone_join(link, text);
}

void Hub::on_closed(Link& link) {
  Session* s = link.session;
  if (!s) return;
  link.session = nullptr;
  if (link.role == Role::desktop) {
    if (s->desktop == &link) desktop_dropped(*s);
  } else if (link.slot >= 1 && s->slot(link.slot).link == &link) {
    phone_dropped(*s, link.slot);
  }
}

void Hub::on_flood(Link& link) {
  ++metrics().floods;
  on_closed(link);
  if (link.role == Role::phone) link.slot = -1;
  link.close(error_frame("rate_limited"), cfg_.error_delay);
}

void Hub::refuse(Link& link, std::string_view code, bool delayed) {
  link.session = nullptr;
  const bool phone = link.role == Role::phone;
  if (phone) link.slot = -1;
  log("link #%llu refused: %.*s", (unsigned long long)link.serial, (int)code.size(), code.data());
  metrics().refused(code);
  const auto delay = delayed ? cfg_.error_delay : std::chrono::milliseconds(0);
  if (phone && code == "rate_limited") {
    // The phone is told how long until its address (and everybody) may try again, counted from
    // when it reads this. A limiter that cannot tell gives the time one attempt takes to refill.
    auto wait = limiter_->retry_after(link.client_key());
    if (wait.count() <= 0 && cfg_.manual_addr_per_hour > 0)
      wait = std::chrono::milliseconds(static_cast<std::int64_t>(3'600'000.0 / cfg_.manual_addr_per_hour));
    wait = std::max(std::chrono::milliseconds(0), wait - delay);
    link.close(make("{\"t\":\"error\",\"code\":\"rate_limited\",\"wait\":" + std::to_string(wait.count()) + "}"),
               delay);
    return;
  }
  link.close(error_frame(code), delay);
}

void Hub::tell_desktop(Session& s, const Frame& f) {
  if (s.desktop) s.desktop->send(f);
}

void Hub::tell_desktop(Session& s, PhoneEvent ev, int slot) {
  if (!s.desktop) return;
  if (s.room) {
    static const char* const kRoomForm[] = {"joined", "left", "back", "gone", nullptr};
    if (const char* t = kRoomForm[static_cast<int>(ev)]) s.desktop->send(slot_frame(t, slot));
    return;
  }
  // The single endpoint names no slot, and reports a phone only once it has been told about it.
  bool& knows = s.desktop_knows_phone;
  switch (ev) {
    case PhoneEvent::joined:
    case PhoneEvent::back:
      s.desktop->send(fixed(ev == PhoneEvent::back && knows ? "peer_back" : "paired"));
      knows = true;
      break;
    case PhoneEvent::left:
      if (knows) s.desktop->send(fixed("peer_left"));
      break;
    case PhoneEvent::gone:
    case PhoneEvent::vacant:
      if (knows) s.desktop->send(fixed("peer_gone"));
      knows = false;
      break;
  }
}

void Hub::forward_to_desktop(Session& s, int slot, std::string_view text, FrameKind kind) {
  if (!s.desktop) return;  // never queued: the desktop resends what matters when it is back
  ++metrics().messages_forwarded;
  metrics().bytes_forwarded += text.size();
  if (!s.room) {
    s.desktop->send_copy(text, kind, slot);  // the single endpoint gets the phone's frame verbatim
    return;
  }
  // One buffer for every room wrapper (the hub runs on one thread): the link copies the bytes
  // before this returns.
  static std::string w;
  w.clear();
  w += "{\"t\":\"phone\",\"s\":";
  w += static_cast<char>('0' + slot);
  w += ",\"m\":";
  w += text;
  w += '}';
  s.desktop->send_copy(w, kind, slot);
}

void Hub::tell_phones(Session& s, const Frame& f) {
  for (auto& p : s.slots)
    if (p.link) p.link->send(f);
}

std::size_t Hub::phone_count() const {
  std::size_t n = 0;
  for (const auto& s : registry_->all())
    for (const auto& p : s->slots) n += p.used ? 1 : 0;
  return n;
}

void Hub::shutdown() {
  // The sessions are lost with the process: each phone is told it is over.
  for (auto& s : registry_->all()) close_links(*s, ended_frame("shutdown"));
}

void Hub::evict(const std::string& code) {
  SessionPtr s = registry_->find(code);
  if (!s) return;
  // Its sockets come back through another instance, which holds the session now.
  for (auto& p : s->slots) {
    p.grace.clear();
    detach(p.link);
  }
  s->desktop_grace.clear();
  detach(s->desktop);
  auto owned = sessions_per_addr_.find(s->owner_key);
  if (owned != sessions_per_addr_.end() && --owned->second == 0) sessions_per_addr_.erase(owned);
  registry_->remove(code, EndedRecord{}, std::chrono::milliseconds(0));
  log("session #%llu moved away", (unsigned long long)s->serial);
}

Health Hub::health(std::size_t connections) const {
  return Health{200, "{\"ok\":true,\"sessions\":" + std::to_string(session_count()) +
                         ",\"phones\":" + std::to_string(phone_count()) +
                         ",\"connections\":" + std::to_string(connections) + "}"};
}

}  // namespace zestrel::relay
