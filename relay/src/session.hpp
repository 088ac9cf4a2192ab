#pragma once
// One pairing session: a desktop and its phones (one in single mode, up to five in a room).
#include <array>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <string>

#include "link.hpp"

namespace zestrel::relay {

struct PhoneSlot {
  explicit PhoneSlot(boost::asio::io_context& io) : grace(io) {}
  bool used = false;        // a phone holds this slot (present or away within its grace time)
  Link* link = nullptr;     // its socket while present
  std::string presume;      // the phone's own resume value
  std::int64_t ink = 0;     // this phone's ink count, as the desktop last reported it
  boost::asio::steady_timer grace;
  std::uint64_t grace_gen = 0;
  bool away() const { return used && link == nullptr; }
};

struct Session {
  static constexpr int kSlots = 5;
  explicit Session(boost::asio::io_context& io)
      : desktop_grace(io), slots{PhoneSlot(io), PhoneSlot(io), PhoneSlot(io), PhoneSlot(io), PhoneSlot(io)} {}

  std::uint64_t serial = 0;
  std::string code;
  bool room = false;
  std::string token;        // the QR code's token; new on every resume
  std::string resume;       // the desktop's resume value; new on every resume
  std::string owner_key;    // client key of the address that opened it (per-address session count)

  Link* desktop = nullptr;
  boost::asio::steady_timer desktop_grace;
  std::uint64_t desktop_gen = 0;

  bool keep = false;
  // Single mode: the desktop has been told about a phone and not yet told it is gone, so a
  // resumed desktop must hear "peer_gone" if the phone left meanwhile.
  bool desktop_knows_phone = false;
  std::array<PhoneSlot, kSlots> slots;

  PhoneSlot& slot(int n) { return slots[static_cast<std::size_t>(n - 1)]; }
};

}  // namespace zestrel::relay
