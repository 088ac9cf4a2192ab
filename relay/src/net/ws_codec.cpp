#include "net/ws_codec.hpp"

#include <openssl/evp.h>

#include <cstring>

namespace zestrel::relay::ws {

namespace {

bool valid_close_code(std::uint16_t c) {
  if (c >= 3000 && c <= 4999) return true;
  return c >= 1000 && c <= 1014 && c != 1004 && c != 1005 && c != 1006;
}

void unmask(char* p, std::size_t n, const unsigned char key[4]) {
  std::size_t i = 0;
  // Eight bytes at a time, then the tail.
  if (n >= 8) {
    std::uint64_t k8;
    unsigned char kk[8] = {key[0], key[1], key[2], key[3], key[0], key[1], key[2], key[3]};
    std::memcpy(&k8, kk, 8);
    for (; i + 8 <= n; i += 8) {
      std::uint64_t v;
      std::memcpy(&v, p + i, 8);
      v ^= k8;
      std::memcpy(p + i, &v, 8);
    }
  }
  for (; i < n; ++i) p[i] = static_cast<char>(p[i] ^ key[i & 3]);
}

}  // namespace

void append_frame(std::string& out, Opcode op, std::string_view payload) {
  const std::size_t n = payload.size();
  char head[10];
  std::size_t h = 0;
  head[h++] = static_cast<char>(0x80 | op);
  if (n <= 125) {
    head[h++] = static_cast<char>(n);
  } else if (n <= 0xFFFF) {
    head[h++] = 126;
    head[h++] = static_cast<char>((n >> 8) & 0xFF);
    head[h++] = static_cast<char>(n & 0xFF);
  } else {
    head[h++] = 127;
    for (int shift = 56; shift >= 0; shift -= 8) head[h++] = static_cast<char>((n >> shift) & 0xFF);
  }
  out.append(head, h);
  out.append(payload);
}

void append_close(std::string& out, std::uint16_t code) {
  const char body[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  append_frame(out, kClose, std::string_view(body, 2));
}

bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    // ASCII runs are the common case: skip eight bytes at a time.
    while (end - p >= 8) {
      std::uint64_t v;
      std::memcpy(&v, p, 8);
      if (v & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p >= end) break;
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;  // a continuation byte, an overlong lead (C0, C1) or beyond F4
    }
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;  // surrogates are not characters
    p += extra + 1;
  }
  return true;
}

std::string accept_key(std::string_view client_key) {
  static constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::string in(client_key);
  in.append(kGuid);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(in.data(), in.size(), digest, &len, EVP_sha1(), nullptr);
  std::string out(((len + 2) / 3) * 4, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, static_cast<int>(len));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

bool valid_client_key(std::string_view key) {
  // 16 bytes in base64: 22 characters and "==".
  if (key.size() != 24 || key.substr(22) != "==") return false;
  for (std::size_t i = 0; i < 22; ++i) {
    char c = key[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!ok) return false;
  }
  // The last character before the padding carries only 2 bits; strict decoders reject the rest.
  static constexpr std::string_view kLast = "AQgw";
  return kLast.find(key[21]) != std::string_view::npos;
}

Event FrameReader::next(char* data, std::size_t size, std::size_t& used) {
  used = 0;
  Event ev;
  if (size < 2) return ev;
  const auto b0 = static_cast<unsigned char>(data[0]);
  const auto b1 = static_cast<unsigned char>(data[1]);
  const bool fin = b0 & 0x80;
  const auto op = static_cast<Opcode>(b0 & 0x0F);
  auto fail = [&](std::uint16_t code) {
    ev.kind = Event::fail;
    ev.code = code;
    return ev;
  };
  if (b0 & 0x70) return fail(kCloseProtocolError);       // no extension was agreed
  if (!(b1 & 0x80)) return fail(kCloseProtocolError);     // clients must mask
  const bool control = op & 0x8;
  if (control ? op > kPong : (op != kContinuation && op != kText && op != kBinary)) return fail(kCloseProtocolError);

  std::uint64_t len = b1 & 0x7F;
  std::size_t pos = 2;
  if (len == 126) {
    if (size < 4) return ev;
    len = (std::uint64_t{static_cast<unsigned char>(data[2])} << 8) | static_cast<unsigned char>(data[3]);
    if (len < 126) return fail(kCloseProtocolError);  // not the shortest form
    pos = 4;
  } else if (len == 127) {
    if (size < 10) return ev;
    len = 0;
    for (int i = 0; i < 8; ++i) len = (len << 8) | static_cast<unsigned char>(data[2 + i]);
    if (len >> 63) return fail(kCloseProtocolError);
    if (len <= 0xFFFF) return fail(kCloseProtocolError);
    pos = 10;
  }
  if (control) {
    if (!fin || len > 125) return fail(kCloseProtocolError);
  } else {
    if (op == kContinuation && !in_message_) return fail(kCloseProtocolError);
    if (op != kContinuation && in_message_) return fail(kCloseProtocolError);
    // Too big is known from the header alone: no need to wait for the bytes.
    const std::uint64_t total = (op == kContinuation ? parts_.size() : 0) + len;
    if (total > max_) return fail(kCloseTooBig);
  }
  if (size < pos + 4 + len) return ev;
  unsigned char key[4];
  std::memcpy(key, data + pos, 4);
  pos += 4;
  char* payload = data + pos;
  const auto n = static_cast<std::size_t>(len);
  unmask(payload, n, key);
  used = pos + n;

  if (control) {
    ev.payload = std::string_view(payload, n);
    if (op == kPing) {
      ev.kind = Event::ping;
    } else if (op == kPong) {
      ev.kind = Event::pong;
    } else {
      if (n == 1) return fail(kCloseProtocolError);
      if (n >= 2) {
        auto code = static_cast<std::uint16_t>((static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]));
        if (!valid_close_code(code)) return fail(kCloseProtocolError);
        if (!valid_utf8(std::string_view(payload + 2, n - 2))) return fail(kCloseBadData);
        ev.code = code;
      }
      ev.kind = Event::close;
    }
    return ev;
  }

  if (op != kContinuation) {
    message_op_ = op;
    parts_.clear();
  }
  if (!fin) {
    // A fragment: gather it; the caller goes on with the next frame.
    in_message_ = true;
    parts_.append(payload, n);
    ev.kind = Event::fragment;
    return ev;
  }
  std::string_view whole;
  if (in_message_) {
    parts_.append(payload, n);
    whole = parts_;
    in_message_ = false;
  } else {
    whole = std::string_view(payload, n);
  }
  if (message_op_ == kText && !valid_utf8(whole)) return fail(kCloseBadData);
  ev.kind = Event::message;
  ev.opcode = message_op_;
  ev.payload = whole;
  return ev;
}

}  // namespace zestrel::relay::ws
