#pragma once
// WebSocket wire format for the server side of the relay's sockets: the opening handshake answer,
// client frames in (masked, possibly fragmented), server frames out. No extensions are offered,
// so every reserved bit must be clear.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zestrel::relay::ws {

enum Opcode : std::uint8_t { kContinuation = 0x0, kText = 0x1, kBinary = 0x2, kClose = 0x8, kPing = 0x9, kPong = 0xA };

// Close codes the relay sends.
constexpr std::uint16_t kCloseNormal = 1000;
constexpr std::uint16_t kCloseGoingAway = 1001;  // the relay shuts down
constexpr std::uint16_t kCloseTryLater = 1013;   // cannot be served now (cluster engine away)
constexpr std::uint16_t kCloseProtocolError = 1002;
constexpr std::uint16_t kCloseBadData = 1007;     // text that is not UTF-8
constexpr std::uint16_t kCloseTooBig = 1009;

// Appends one unmasked, final server frame.
void append_frame(std::string& out, Opcode op, std::string_view payload);
// Appends a close frame with `code` (and no reason).
void append_close(std::string& out, std::uint16_t code);

bool valid_utf8(std::string_view s);

// Sec-WebSocket-Accept for a client's Sec-WebSocket-Key.
std::string accept_key(std::string_view client_key);
// A Sec-WebSocket-Key is the base64 form of 16 bytes.
bool valid_client_key(std::string_view key);

// What one step of the reader found.
struct Event {
  enum Kind : std::uint8_t {
    need_more,  // the rest of a frame has not arrived yet
    fragment,   // part of a message was gathered; nothing to do yet
    message,    // a whole text or binary message: `opcode`, `payload`
    ping,       // `payload` must be echoed in a pong
    pong,
    close,      // the peer closes; `code` is its close code, or 0 when it gave none
    fail,       // the peer broke the protocol; close with `code`
  } kind = need_more;
  Opcode opcode = kText;
  std::string_view payload;
  std::uint16_t code = 0;
};

// Reads client frames from a byte stream. The caller hands in the bytes it holds; `next` takes
// at most one event off their front, unmasks payloads in place and reports how many bytes it
// used. A message's payload stays valid until the next call that uses bytes; a fragmented
// message is put together in the reader's own buffer.
class FrameReader {
 public:
  explicit FrameReader(std::size_t max_message) : max_(max_message) {}
  Event next(char* data, std::size_t size, std::size_t& used);
  // Bytes a fragmented message has gathered so far (held between calls).
  std::size_t gathering() const { return parts_.size(); }

 private:
  std::size_t max_;
  bool in_message_ = false;
  Opcode message_op_ = kText;
  std::string parts_;
};

}  // namespace zestrel::relay::ws
