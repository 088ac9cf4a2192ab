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
#include "link.hpp"
#include "rate_limit.hpp"
#include "registry.hpp"

namespace zestrel::relay {

// The slot colours, as the desktop draws them.
extern const char* const kSlotColors[Session::kSlots];

struct ResumeRequest {
  std::string code, resume;
};

class Hub {
 public:
  Hub(boost::asio::io_context& io, const Config& cfg, std::unique_ptr<SessionRegistry> registry);

  // A desktop socket is open. `resume` holds the query of a resuming connection; `bad_query` is
  // set when the query was present but not a well-formed resume request.
  void desktop_open(Link& link, bool room, std::optional<ResumeRequest> resume);
  // A phone socket is open; it must join with its first frame.
  void phone_open(Link& link);
  void on_text(Link& link, std::string_view text);
  // The socket is gone (or is being closed by the server). Called at most once per link.
  void on_closed(Link& link);
  // The link sent more frames than its rate allows: treat it as gone, answer "rate_limited".
  void on_flood(Link& link);
  // Ends every session's sockets for a shutdown; the sessions are lost with the process.
  void shutdown();

  std::size_t session_count() const { return registry_->live_count(); }
  // Phones that hold a slot, present or away within their grace time.
  std::size_t phone_count() const;

 private:
  using SessionPtr = std::shared_ptr<Session>;

  void desktop_fresh(Link& link, bool room);
  void desktop_resume(Link& link, bool room, const ResumeRequest& rq);
  void report_phones_to_desktop(Session& s);
  void desktop_text(Link& link, Session& s, std::string_view text);
  void desktop_dropped(Session& s);
  void phone_join(Link& link, std::string_view text);
  void phone_welcome(Link& link, Session& s, int slot);
  void phone_text(Link& link, Session& s, std::string_view text);
  void phone_dropped(Session& s, int slot);
  void phone_gone(Session& s, int slot);  // the phone left for good: free its slot, tell the desktop
  void end_session(Session& s, bool expired);
  void refuse(Link& link, std::string_view code, bool delayed = false);
  void tell_desktop(Session& s, const Frame& f);
  void tell_phones(Session& s, const Frame& f);
  void log(const char* fmt, ...) const;

  boost::asio::io_context& io_;
  const Config& cfg_;
  std::unique_ptr<SessionRegistry> registry_;
  KeyedLimiter manual_per_addr_;
  TokenBucket manual_global_;
  std::unordered_map<std::string, std::size_t> sessions_per_addr_;
  std::uint64_t next_session_serial_ = 1;
};

}  // namespace zestrel::relay
