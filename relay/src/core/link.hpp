#pragma once
// One client WebSocket as the protocol code sees it. The server owns the socket; the hub only
// queues frames on it, closes it, and keeps its attachment (which session and slot it serves).
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zestrel::relay {

struct Session;
using Frame = std::shared_ptr<const std::string>;

enum class Role : std::uint8_t { desktop, phone };
// A "move" frame is the only kind the relay may drop when its reader falls behind: a later move
// of the same phone replaces it. Everything else is always delivered, in order.
enum class FrameKind : std::uint8_t { other, move };

class Link {
 public:
  virtual ~Link() = default;
  // Queues one text frame. `source` names the phone a move frame comes from (its slot).
  virtual void send(Frame text, FrameKind kind = FrameKind::other, int source = 0) = 0;
  // Queues one text frame given as bytes the caller keeps (a forwarded frame); the link copies
  // them, so the caller may reuse its buffer at once.
  virtual void send_copy(std::string_view text, FrameKind kind, int source) {
    send(std::make_shared<const std::string>(text), kind, source);
  }
  // Sends `last` (if given) after `delay`, then closes the socket. Frames queued before are sent
  // first. The hub detaches the link before it closes it, so no close report follows.
  virtual void close(Frame last = nullptr, std::chrono::milliseconds delay = {}) = 0;
  // Closes the socket at once with close code 1013 (try again later): the service cannot take
  // it now, for a reason that will pass.
  virtual void close_try_later() { close(nullptr, {}); }
  // Closes the link unless `clear_deadline` is called before `after` has passed.
  virtual void set_deadline(std::chrono::milliseconds after) = 0;
  virtual void clear_deadline() = 0;
  // The client's address as a rate-limit key (IPv4 address, or the /64 prefix of an IPv6 one).
  virtual const std::string& client_key() const = 0;

  // Attachment, managed by the hub.
  Role role = Role::phone;
  bool room = false;            // desktop: the room endpoint
  Session* session = nullptr;   // the session this link serves, or none
  int slot = 0;                 // phone: its slot once welcomed (1..5)
  std::uint64_t serial = 0;     // for log lines; never a code or a secret
};

}  // namespace zestrel::relay
