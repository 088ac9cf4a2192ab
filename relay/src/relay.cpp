#include "relay.hpp"

#include <cstdarg>
#include <cstdio>

#include "json_scan.hpp"
#include "secure_random.hpp"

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

Frame session_frame(const Session& s) {
  return make("{\"t\":\"session\",\"code\":\"" + s.code + "\",\"token\":\"" + s.token +
              "\",\"resume\":\"" + s.resume + "\"}");
}

const char* b(bool v) { return v ? "true" : "false"; }

bool matches_any(const std::vector<std::string>& secrets, std::string_view candidate) {
  bool hit = false;
  for (const auto& s : secrets) hit |= secret_equal(s, candidate);
  return hit;
}

bool is_forwarded_type(std::string_view t) {
  return t == "down" || t == "up" || t == "slide" || t == "keep" || t == "pad" || t == "undo" ||
         t == "clear_ink";
}

}  // namespace

Hub::Hub(boost::asio::io_context& io, const Config& cfg, std::unique_ptr<SessionRegistry> registry)
    : io_(io),
      cfg_(cfg),
      registry_(std::move(registry)),
      manual_per_addr_(cfg.manual_addr_per_hour / 3600.0, cfg.manual_addr_burst),
      manual_global_(cfg.manual_global_per_min / 60.0, cfg.manual_global_burst) {}

void Hub::log(const char* fmt, ...) const {
  if (!cfg_.verbose) return;
  std::va_list ap;
  va_start(ap, fmt);
  std::fputs("zestrel-relay: ", stderr);
  std::vfprintf(stderr, fmt, ap);
  std::fputc('\n', stderr);
  va_end(ap);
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
  const std::string& key = link.client_key();
  auto owned = sessions_per_addr_.find(key);
  std::size_t held = owned == sessions_per_addr_.end() ? 0 : owned->second;
  if (registry_->live_count() >= cfg_.max_sessions || held >= cfg_.max_conns_per_addr) {
    refuse(link, "rate_limited", true);
    return;
  }
  auto code = registry_->fresh_code();
  if (!code) {
    refuse(link, "rate_limited", true);
    return;
  }
  auto s = std::make_shared<Session>(io_);
  s->serial = next_session_serial_++;
  s->code = std::move(*code);
  s->room = room;
  s->token = random_secret();
  s->resume = random_secret();
  s->owner_key = key;
  ++sessions_per_addr_[key];
  s->desktop = &link;
  link.session = s.get();
  registry_->insert(s);
  link.send(session_frame(*s));
  log("session #%llu opened (%s) by link #%llu", (unsigned long long)s->serial,
      room ? "room" : "single", (unsigned long long)link.serial);
}

void Hub::desktop_resume(Link& link, bool room, const ResumeRequest& rq) {
  SessionPtr s = is_code(rq.code) ? registry_->find(rq.code) : nullptr;
  bool proven = s && s->room == room && is_secret_shape(rq.resume) && secret_equal(rq.resume, s->resume);
  if (!proven) {
    const EndedRecord* e = (!s && is_code(rq.code)) ? registry_->find_ended(rq.code) : nullptr;
    if (e && is_secret_shape(rq.resume) && matches_any(e->secrets, rq.resume))
      refuse(link, e->expired ? "expired" : "ended");
    else
      refuse(link, "not_found");
    return;
  }
  bool was_away = s->desktop == nullptr;
  if (Link* old = s->desktop) {
    // A resume while the old socket still looks open: the new one takes over.
    old->session = nullptr;
    old->close();
  }
  ++s->desktop_gen;
  s->desktop_grace.cancel();
  s->desktop = &link;
  link.session = s.get();
  s->token = random_secret();
  s->resume = random_secret();
  link.send(session_frame(*s));
  report_phones_to_desktop(*s);
  if (was_away) tell_phones(*s, fixed("desktop_back"));
  log("session #%llu resumed by link #%llu", (unsigned long long)s->serial,
      (unsigned long long)link.serial);
}

void Hub::report_phones_to_desktop(Session& s) {
  if (!s.room) {
    PhoneSlot& p = s.slot(1);
    if (p.used) {
      tell_desktop(s, fixed("paired"));
      if (p.away()) tell_desktop(s, fixed("peer_left"));
      s.desktop_knows_phone = true;
    } else if (s.desktop_knows_phone) {
      tell_desktop(s, fixed("peer_gone"));
      s.desktop_knows_phone = false;
    }
    return;
  }
  for (int n = 1; n <= Session::kSlots; ++n)
    if (s.slot(n).used) tell_desktop(s, slot_frame("joined", n));
  for (int n = 1; n <= Session::kSlots; ++n)
    if (s.slot(n).away()) tell_desktop(s, slot_frame("left", n));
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
  } else if (*t == "ink") {
    int slot = 1;
    if (s.room) {
      auto n = o->integer("s", 1, Session::kSlots);
      if (!n) return;
      slot = static_cast<int>(*n);
    }
    auto n = o->integer("n", 0, kMaxInk);
    if (!n) return;
    PhoneSlot& p = s.slot(slot);
    if (!p.used) return;
    p.ink = *n;
    if (p.link) p.link->send(ink_frame(*n));
  } else if (*t == "end") {
    log("session #%llu ended by its desktop", (unsigned long long)s.serial);
    end_session(s, false);
  } else if (*t == "kick" && s.room) {
    for (int n = 1; n <= Session::kSlots; ++n) {
      PhoneSlot& p = s.slot(n);
      if (!p.used) continue;
      if (Link* l = p.link) {
        l->session = nullptr;
        l->close(fixed("ended"));
        p.link = nullptr;
      }
      phone_gone(s, n);
    }
  }
}

void Hub::desktop_dropped(Session& s) {
  s.desktop = nullptr;
  std::uint64_t gen = ++s.desktop_gen;
  s.desktop_grace.expires_after(cfg_.desktop_grace);
  std::weak_ptr<Session> weak = registry_->find(s.code);
  s.desktop_grace.async_wait([this, weak, gen](const boost::system::error_code& ec) {
    if (ec) return;
    auto sp = weak.lock();
    if (!sp || sp->desktop_gen != gen || sp->desktop) return;
    log("session #%llu expired", (unsigned long long)sp->serial);
    end_session(*sp, true);
  });
  tell_phones(s, fixed("desktop_away"));
  log("desktop of session #%llu dropped", (unsigned long long)s.serial);
}

void Hub::end_session(Session& s, bool expired) {
  SessionPtr hold = registry_->find(s.code);
  EndedRecord rec;
  rec.expired = expired;
  rec.secrets = {s.token, s.resume};
  for (int n = 1; n <= Session::kSlots; ++n) {
    PhoneSlot& p = s.slot(n);
    if (!p.used) continue;
    rec.secrets.push_back(p.presume);
    if (Link* l = p.link) {
      l->session = nullptr;
      l->close(fixed("ended"));
      p.link = nullptr;
    }
    ++p.grace_gen;
    p.grace.cancel();
    p.used = false;
  }
  if (Link* d = s.desktop) {
    d->session = nullptr;
    d->close();
    s.desktop = nullptr;
  }
  ++s.desktop_gen;
  s.desktop_grace.cancel();
  auto owned = sessions_per_addr_.find(s.owner_key);
  if (owned != sessions_per_addr_.end() && --owned->second == 0) sessions_per_addr_.erase(owned);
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
      for (int n = 1; n <= Session::kSlots; ++n)
        if (s->slot(n).used && secret_equal(s->slot(n).presume, *presume)) slot = n;
    }
    if (!slot) {
      const EndedRecord* e = (!s && is_code(*code)) ? registry_->find_ended(*code) : nullptr;
      bool known = e && is_secret_shape(*presume) && matches_any(e->secrets, *presume);
      refuse(link, known ? "ended" : "not_found");
      return;
    }
    PhoneSlot& p = s->slot(slot);
    if (Link* old = p.link) {
      old->session = nullptr;
      old->close();
    }
    ++p.grace_gen;
    p.grace.cancel();
    p.link = &link;
    phone_welcome(link, *s, slot);
    if (s->room) {
      tell_desktop(*s, slot_frame("back", slot));
    } else if (s->desktop) {
      tell_desktop(*s, fixed(s->desktop_knows_phone ? "peer_back" : "paired"));
      s->desktop_knows_phone = true;
    }
    log("phone in slot %d of session #%llu rejoined", slot, (unsigned long long)s->serial);
    return;
  }

  const JsonValue* tokv = o->get("token");
  if (tokv && (tokv->kind != JsonKind::string || tokv->escaped)) return;
  bool manual = tokv == nullptr;
  const std::string& key = link.client_key();
  if (manual && (!manual_global_.has_token() || !manual_per_addr_.has_token(key))) {
    refuse(link, "rate_limited", true);
    return;
  }
  auto charge = [&] {
    if (!manual || !is_code(*code)) return;
    manual_per_addr_.take(key);
    manual_global_.take();
  };
  SessionPtr s = is_code(*code) ? registry_->find(*code) : nullptr;
  bool ok = s && (manual || (is_secret_shape(tokv->raw) && secret_equal(tokv->raw, s->token)));
  if (!ok) {
    charge();
    const EndedRecord* e = (!manual && !s && is_code(*code)) ? registry_->find_ended(*code) : nullptr;
    bool known = e && is_secret_shape(tokv->raw) && matches_any(e->secrets, tokv->raw);
    refuse(link, known ? "ended" : "not_found");
    return;
  }
  int slot = 0;
  if (!s->room) {
    if (!s->slot(1).used) slot = 1;
  } else {
    for (int n = Session::kSlots; n >= 1; --n)
      if (!s->slot(n).used) slot = n;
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
  phone_welcome(link, *s, slot);
  if (s->room) {
    tell_desktop(*s, slot_frame("joined", slot));
  } else if (s->desktop) {
    tell_desktop(*s, fixed("paired"));
    s->desktop_knows_phone = true;
  }
  log("phone joined slot %d of session #%llu%s", slot, (unsigned long long)s->serial,
      manual ? " by code" : "");
}

void Hub::phone_welcome(Link& link, Session& s, int slot) {
  PhoneSlot& p = s.slot(slot);
  p.presume = random_secret();
  link.session = &s;
  link.slot = slot;
  link.clear_deadline();
  link.send(make(std::string("{\"t\":\"welcome\",\"room\":") + b(s.room) +
                 ",\"slot\":" + std::to_string(slot) + ",\"color\":\"" + kSlotColors[slot - 1] +
                 "\",\"presume\":\"" + p.presume + "\",\"keep\":" + b(s.keep) +
                 ",\"ink\":" + std::to_string(p.ink) + "}"));
  if (!s.desktop) link.send(fixed("desktop_away"));
}

void Hub::phone_text(Link& link, Session& s, std::string_view text) {
  if (text == "ping") {
    link.send(fixed("pong"));
    return;
  }
  if (text.size() > kMaxForwardedFrame) return;
  auto o = JsonObject::parse(text);
  if (!o) return;
  auto t = o->plain_string("t");
  if (!t) return;
  FrameKind kind = FrameKind::other;
  if (*t == "move") {
    kind = FrameKind::move;
  } else if (*t == "bye") {
    int slot = link.slot;
    link.session = nullptr;
    s.slot(slot).link = nullptr;
    link.close();
    log("phone in slot %d of session #%llu left", slot, (unsigned long long)s.serial);
    phone_gone(s, slot);
    return;
  } else if (!is_forwarded_type(*t)) {
    return;
  }
  if (!s.desktop) return;  // never queued: the desktop resends what matters when it is back
  if (!s.room) {
    s.desktop->send_copy(text, kind, link.slot);
    return;
  }
  // One buffer for every room wrapper (the hub runs on one thread): the link copies the bytes
  // before this returns.
  static std::string w;
  w.clear();
  w += "{\"t\":\"phone\",\"s\":";
  w += static_cast<char>('0' + link.slot);
  w += ",\"m\":";
  w += text;
  w += '}';
  s.desktop->send_copy(w, kind, link.slot);
}

void Hub::phone_dropped(Session& s, int slot) {
  PhoneSlot& p = s.slot(slot);
  p.link = nullptr;
  std::uint64_t gen = ++p.grace_gen;
  p.grace.expires_after(cfg_.phone_grace);
  std::weak_ptr<Session> weak = registry_->find(s.code);
  p.grace.async_wait([this, weak, gen, slot](const boost::system::error_code& ec) {
    if (ec) return;
    auto sp = weak.lock();
    if (!sp) return;
    PhoneSlot& q = sp->slot(slot);
    if (q.grace_gen != gen || !q.away()) return;
    log("phone in slot %d of session #%llu gone", slot, (unsigned long long)sp->serial);
    phone_gone(*sp, slot);
  });
  if (s.room)
    tell_desktop(s, slot_frame("left", slot));
  else if (s.desktop_knows_phone)
    tell_desktop(s, fixed("peer_left"));
  log("phone in slot %d of session #%llu dropped", slot, (unsigned long long)s.serial);
}

void Hub::phone_gone(Session& s, int slot) {
  PhoneSlot& p = s.slot(slot);
  ++p.grace_gen;
  p.grace.cancel();
  p.used = false;
  p.link = nullptr;
  p.presume.clear();
  p.ink = 0;
  if (s.room) {
    tell_desktop(s, slot_frame("gone", slot));
  } else if (s.desktop && s.desktop_knows_phone) {
    tell_desktop(s, fixed("peer_gone"));
    s.desktop_knows_phone = false;
  }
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
  on_closed(link);
  if (link.role == Role::phone) link.slot = -1;
  link.close(error_frame("rate_limited"), cfg_.error_delay);
}

void Hub::refuse(Link& link, std::string_view code, bool delayed) {
  link.session = nullptr;
  if (link.role == Role::phone) link.slot = -1;
  log("link #%llu refused: %.*s", (unsigned long long)link.serial, (int)code.size(), code.data());
  link.close(error_frame(code), delayed ? cfg_.error_delay : std::chrono::milliseconds(0));
}

void Hub::tell_desktop(Session& s, const Frame& f) {
  if (s.desktop) s.desktop->send(f);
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
  for (auto& s : registry_->all()) {
    for (auto& p : s->slots) {
      ++p.grace_gen;
      p.grace.cancel();
      if (Link* l = p.link) {
        // The session is lost with the process: the phone is told it is over.
        l->session = nullptr;
        l->close(fixed("ended"));
        p.link = nullptr;
      }
    }
    ++s->desktop_gen;
    s->desktop_grace.cancel();
    if (Link* d = s->desktop) {
      d->session = nullptr;
      d->close();
      s->desktop = nullptr;
    }
  }
}

}  // namespace zestrel::relay
