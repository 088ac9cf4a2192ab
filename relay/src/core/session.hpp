#pragma once
// One pairing session: a desktop and its phones. A single session is a room of capacity one; the
// endpoint the desktop came by only decides how its frames are written.
#include <array>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "core/deadline.hpp"
#include "core/link.hpp"

namespace zestrel::relay {

struct PhoneSlot {
  explicit PhoneSlot(boost::asio::io_context& io) : grace(io) {}
  bool used = false;          // a phone holds this slot (present or away within its grace time)
  Link* link = nullptr;       // its socket while present
  std::string presume_hash;   // keyed hash of the phone's own resume value
  // The resume value a rejoin just used, still good until the phone speaks on its new socket: a
  // phone that never got its welcome (the socket died first) comes back with the old one.
  std::string unconfirmed_presume_hash;
  std::int64_t ink = 0;       // this phone's ink count, as the desktop last reported it
  Deadline grace;             // runs while the phone is away
  bool asleep = false;        // said it is going to sleep: kept for the longer grace time
  // The phone's clock against the relay's: the smallest (relay time − phone's "at") seen in the
  // current and the previous window, so a press's delay beyond the quickest one can be told.
  std::int64_t skew_now = 0, skew_before = 0;
  std::int64_t skew_window = -1;  // relay time the current window began; -1: nothing seen yet
  bool away() const { return used && link == nullptr; }
};

// Always made with std::make_shared: a running grace time holds its session.
struct Session : std::enable_shared_from_this<Session> {
  static constexpr int kSlots = 5;
  explicit Session(boost::asio::io_context& io)
      : desktop_grace(io), slots{PhoneSlot(io), PhoneSlot(io), PhoneSlot(io), PhoneSlot(io), PhoneSlot(io)} {}

  std::uint64_t serial = 0;     // for log lines of this process; never a code or a secret
  std::string code;
  bool room = false;            // opened on the room endpoint: up to five phones
  std::string token_hash;       // keyed hash of the QR code's token; new on every resume
  std::string resume_hash;      // keyed hash of the desktop's resume value; new on every resume
  std::string owner_key;        // client key of the address that opened it (per-address session count)

  Link* desktop = nullptr;
  Deadline desktop_grace;       // runs while the desktop is away

  bool keep = false;
  // The desktop's last valid offer (what its phones may use), as sent to phones; none yet: the
  // phones behave as with a desktop that offers nothing new. Not part of the engine's record: a
  // desktop sends it again whenever it gets "session".
  Frame offer;
  // Single endpoint: the desktop has been told about a phone and not yet told it is gone, so a
  // resumed desktop must hear "peer_gone" if the phone left meanwhile.
  bool desktop_knows_phone = false;
  std::array<PhoneSlot, kSlots> slots;

  int capacity() const { return room ? kSlots : 1; }
  PhoneSlot& slot(int n) { return slots[static_cast<std::size_t>(n - 1)]; }
  const PhoneSlot& slot(int n) const { return slots[static_cast<std::size_t>(n - 1)]; }
};

}  // namespace zestrel::relay
