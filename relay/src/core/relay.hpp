#pragma once
// The relay's protocol: desktop and phone sockets meet in sessions. Everything here runs on the
// one thread of the io_context, so no locking is needed.
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "config.hpp"
#include "core/endpoint.hpp"
#include "core/link.hpp"
#include "core/rate_limit.hpp"
#include "core/registry.hpp"
#include "core/secure_random.hpp"

namespace zestrel::relay {

// The slot colours, as the desktop draws them.
extern const char* const kSlotColors[Session::kSlots];

// Hears every change of a session's state (for a copy of it kept elsewhere). Called on the hub's
// thread, after the change; `ended` is the last call for a session.
struct SessionListener {
  virtual ~SessionListener() = default;
  virtual void changed(const Session& s) = 0;
  virtual void ended(const Session& s, const EndedRecord& record) = 0;
};

// What happened to a phone, as the hub tells the desktop. Each endpoint writes it in its own form.
enum class PhoneEvent : std::uint8_t {
  joined,  // took a slot (also: holds one, told after a resume)
  left,    // its socket dropped; it may rejoin within its grace time
  back,    // rejoined
  gone,    // left for good: the slot is free
  vacant,  // told after a resume: the slot is free
};

class Hub final : public Endpoint {
 public:
  // Secrets are kept only as `hasher`'s keyed hashes.
  Hub(boost::asio::io_context& io, const Config& cfg, std::unique_ptr<SessionRegistry> registry,
      SecretHasher hasher);

  // Null by default; the listener must outlive the hub or be unset first.
  void set_listener(SessionListener* listener) { listener_ = listener; }
  // Code-only joins are limited by this relay's own buckets unless another limiter is given.
  void set_join_limiter(JoinLimiter* limiter) { limiter_ = limiter ? limiter : &local_limit_; }

  // A desktop socket is open. `resume` holds the query of a resuming connection (a malformed one
  // carries values that match nothing, and is answered not_found).
  void desktop_open(Link& link, bool room, std::optional<ResumeRequest> resume) override;
  // Opens a session for a desktop whose code was already admitted (limits checked, code reserved).
  void desktop_fresh_with(Link& link, bool room, std::string code);
  // Takes in a session built elsewhere whose desktop and phones are all away (no links): it is
  // registered and its desktop's and away phones' grace times start now. Nobody is told.
  void adopt(std::shared_ptr<Session> s);
  // A phone socket is open; it must join with its first frame.
  void phone_open(Link& link) override;
  void on_text(Link& link, std::string_view text) override;
  // The socket is gone (or is being closed by the server). Called at most once per link.
  void on_closed(Link& link) override;
  // The link sent more frames than its rate allows: treat it as gone, answer "rate_limited".
  void on_flood(Link& link) override;
  Health health(std::size_t connections) const override;
  // Ends every session's sockets for a shutdown; the sessions are lost with the process.
  void shutdown() override;
  // Answers a socket with an error and closes it (`delayed`: after the error delay). A phone
  // refused with rate_limited is told how long to wait.
  void refuse(Link& link, std::string_view code, bool delayed = false);
  // Forgets a session that another instance has taken over: its sockets are closed without a
  // word (they come back through that instance); nothing is remembered of it here.
  void evict(const std::string& code);

  std::size_t session_count() const { return registry_->live_count(); }
  // Names this relay's memory of sessions: the same for as long as the sessions it knows live
  // (this process; in cluster mode the cluster, whose key it derives from). A phone whose rejoin
  // names another one is told the relay restarted.
  const std::string& epoch() const { return epoch_; }
  // Phones that hold a slot, present or away within their grace time.
  std::size_t phone_count() const;

 private:
  using SessionPtr = std::shared_ptr<Session>;

  void desktop_fresh(Link& link, bool room);
  // The limits check of a fresh desktop and its code; nothing when it must be refused.
  std::optional<std::string> admit_fresh(const Link& link);
  void desktop_resume(Link& link, bool room, const ResumeRequest& rq);
  void report_phones_to_desktop(Session& s);
  void desktop_text(Link& link, Session& s, std::string_view text);
  void desktop_dropped(Session& s);
  void arm_desktop_grace(Session& s);
  void phone_join(Link& link, std::string_view text);
  void phone_welcome(Link& link, Session& s, int slot, std::optional<std::int64_t> at);
  void phone_text(Link& link, Session& s, std::string_view text);
  // A press with the phone's time (a slide or an action): delivered as `press` while fresh and
  // the desktop is there, answered with slide_ack either way.
  void phone_press(Link& link, Session& s, std::int64_t at, std::string_view id, std::string_view press);
  void phone_takeover(Link& link, Session& s);  // a QR join in place of the single session's away phone
  void phone_dropped(Session& s, int slot);
  void arm_phone_grace(Session& s, int slot);
  void phone_gone(Session& s, int slot);  // the phone left for good: free its slot, tell the desktop
  void end_session(Session& s, bool expired);
  void tell_desktop(Session& s, const Frame& f);
  void tell_desktop(Session& s, PhoneEvent ev, int slot);
  void forward_to_desktop(Session& s, int slot, std::string_view text, FrameKind kind);
  bool secret_in(const std::vector<std::string>& hashes, std::string_view presented) const;
  void changed(const Session& s) {
    if (listener_) listener_->changed(s);
  }
  void tell_phones(Session& s, const Frame& f);
  void log(const char* fmt, ...) const;

  boost::asio::io_context& io_;
  const Config& cfg_;
  std::unique_ptr<SessionRegistry> registry_;
  SecretHasher hasher_;
  SessionListener* listener_ = nullptr;
  LocalJoinLimiter local_limit_;
  JoinLimiter* limiter_ = &local_limit_;
  std::unordered_map<std::string, std::size_t> sessions_per_addr_;
  std::uint64_t next_session_serial_ = 1;
  std::string epoch_;
};

}  // namespace zestrel::relay
