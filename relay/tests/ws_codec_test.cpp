#include "net/ws_codec.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zestrel::relay::ws;

namespace {

// A client frame as a browser sends it: masked with `key`.
std::string client_frame(std::uint8_t first_byte, std::string_view payload, bool masked = true,
                         std::uint32_t key = 0x37FA213D) {
  std::string f;
  f.push_back(static_cast<char>(first_byte));
  const std::size_t n = payload.size();
  const char m = masked ? static_cast<char>(0x80) : 0;
  if (n <= 125) {
    f.push_back(static_cast<char>(m | static_cast<char>(n)));
  } else if (n <= 0xFFFF) {
    f.push_back(static_cast<char>(m | 126));
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n & 0xFF));
  } else {
    f.push_back(static_cast<char>(m | 127));
    for (int s = 56; s >= 0; s -= 8) f.push_back(static_cast<char>((n >> s) & 0xFF));
  }
  unsigned char k[4] = {static_cast<unsigned char>(key >> 24), static_cast<unsigned char>(key >> 16),
                        static_cast<unsigned char>(key >> 8), static_cast<unsigned char>(key)};
  if (masked) f.append(reinterpret_cast<char*>(k), 4);
  for (std::size_t i = 0; i < n; ++i) f.push_back(masked ? static_cast<char>(payload[i] ^ k[i & 3]) : payload[i]);
  return f;
}

struct Seen {
  std::vector<std::string> texts;
  std::vector<std::string> pings;
  int pongs = 0;
  int close_code = -1;
  int fail_code = -1;
};

// Feeds `bytes` in pieces of `step` bytes the way a connection does: unused bytes are kept and
// the next piece is appended to them.
Seen feed(const std::string& bytes, std::size_t step = 1 << 20, std::size_t max = 4096) {
  FrameReader r(max);
  Seen seen;
  std::string held;
  for (std::size_t at = 0; at < bytes.size() && seen.fail_code < 0 && seen.close_code < 0; at += step) {
    held.append(bytes, at, step);
    std::size_t off = 0;
    for (;;) {
      std::size_t used = 0;
      Event ev = r.next(held.data() + off, held.size() - off, used);
      off += used;
      if (ev.kind == Event::need_more) break;
      if (ev.kind == Event::message) seen.texts.emplace_back(ev.payload);
      if (ev.kind == Event::ping) seen.pings.emplace_back(ev.payload);
      if (ev.kind == Event::pong) ++seen.pongs;
      if (ev.kind == Event::close) seen.close_code = ev.code;
      if (ev.kind == Event::fail) seen.fail_code = ev.code;
      if (ev.kind == Event::close || ev.kind == Event::fail) break;
    }
    held.erase(0, off);
  }
  return seen;
}

}  // namespace

TEST(WsHandshake, AcceptKeyAndClientKeyShape) {
  // The worked example of the WebSocket standard.
  EXPECT_EQ(accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_TRUE(valid_client_key("dGhlIHNhbXBsZSBub25jZQ=="));
  EXPECT_TRUE(valid_client_key("AAAAAAAAAAAAAAAAAAAAAA=="));
  for (const char* bad : {"", "dGhlIHNhbXBsZSBub25jZQ", "dGhlIHNhbXBsZSBub25jZQ=", "dGhlIHNhbXBsZSBub25jZR==",
                          "dGhlIHNhbXBsZSBub25j*Q==", "dGhlIHNhbXBsZSBub25jZQ==A", "aGVsbG8="})
    EXPECT_FALSE(valid_client_key(bad)) << bad;
}

TEST(WsUtf8, AcceptsCharactersAndRejectsWhatIsNot) {
  EXPECT_TRUE(valid_utf8(""));
  EXPECT_TRUE(valid_utf8("plain ascii text that is longer than eight bytes"));
  EXPECT_TRUE(valid_utf8("Naskenuj QR k\xC3\xB3" "d mobilom"));
  EXPECT_TRUE(valid_utf8("\xE2\x80\x93 \xF0\x9F\x98\x80 \xEF\xBF\xBF \xF4\x8F\xBF\xBF"));
  for (std::string bad : {std::string("\x80"), std::string("\xC0\xAF"), std::string("\xC1\xBF"),
                          std::string("\xE0\x80\xAF"), std::string("\xED\xA0\x80"), std::string("\xF4\x90\x80\x80"),
                          std::string("\xF5\x80\x80\x80"), std::string("abc\xE2\x80"), std::string("\xFF"),
                          std::string("12345678\xC3")})
    EXPECT_FALSE(valid_utf8(bad)) << testing::PrintToString(bad);
}

TEST(WsFrames, ServerFramesUseTheShortestLength) {
  std::string out;
  append_frame(out, kText, std::string(125, 'a'));
  EXPECT_EQ(out.size(), 2u + 125);
  EXPECT_EQ(static_cast<unsigned char>(out[0]), 0x81);
  EXPECT_EQ(static_cast<unsigned char>(out[1]), 125);
  out.clear();
  append_frame(out, kText, std::string(126, 'a'));
  EXPECT_EQ(out.size(), 4u + 126);
  EXPECT_EQ(static_cast<unsigned char>(out[1]), 126);
  EXPECT_EQ(static_cast<unsigned char>(out[3]), 126);
  out.clear();
  append_frame(out, kText, std::string(70000, 'a'));
  EXPECT_EQ(out.size(), 10u + 70000);
  EXPECT_EQ(static_cast<unsigned char>(out[1]), 127);
  out.clear();
  append_close(out, kCloseTooBig);
  EXPECT_EQ(out, std::string("\x88\x02\x03\xF1", 4));
}

TEST(WsFrames, ReadsMessagesWholeOrInPieces) {
  const std::string big(3000, 'x');
  std::string stream = client_frame(0x81, R"({"t":"move","seq":1})") + client_frame(0x89, "hi") +
                       client_frame(0x81, big) + client_frame(0x8A, "") +
                       // A fragmented message with a ping between its parts.
                       client_frame(0x01, "Dobr") + client_frame(0x89, "") + client_frame(0x00, "\xC3\xA9 ") +
                       client_frame(0x80, "r\xC3\xA1no") + client_frame(0x88, std::string("\x03\xE8", 2));
  for (std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{1} << 20}) {
    Seen s = feed(stream, step);
    ASSERT_EQ(s.texts.size(), 3u) << "step " << step;
    EXPECT_EQ(s.texts[0], R"({"t":"move","seq":1})");
    EXPECT_EQ(s.texts[1], big);
    EXPECT_EQ(s.texts[2], "Dobr\xC3\xA9 r\xC3\xA1no");
    EXPECT_EQ(s.pings, (std::vector<std::string>{"hi", ""}));
    EXPECT_EQ(s.pongs, 1);
    EXPECT_EQ(s.close_code, 1000);
    EXPECT_EQ(s.fail_code, -1);
  }
}

TEST(WsFrames, ProtocolFaultsEndWithTheirCloseCode) {
  struct Case {
    const char* what;
    std::string bytes;
    int fail;
  };
  const std::string at_max(4096, 'a');
  std::string long16 = client_frame(0x81, "short");
  // The same five bytes announced with a 16-bit length: not the shortest form.
  std::string non_minimal = std::string("\x81\xFE\x00\x05", 4) + long16.substr(2);
  const std::vector<Case> cases = {
      {"unmasked client frame", client_frame(0x81, "x", false), kCloseProtocolError},
      {"reserved bit set", client_frame(0xC1, "x"), kCloseProtocolError},
      {"unknown data opcode", client_frame(0x83, "x"), kCloseProtocolError},
      {"unknown control opcode", client_frame(0x8B, "x"), kCloseProtocolError},
      {"continuation without a start", client_frame(0x80, "x"), kCloseProtocolError},
      {"new message inside a fragmented one", client_frame(0x01, "a") + client_frame(0x81, "b"), kCloseProtocolError},
      {"fragmented control frame", client_frame(0x09, "x"), kCloseProtocolError},
      {"control frame over 125 bytes", client_frame(0x89, std::string(126, 'p')), kCloseProtocolError},
      {"length not in shortest form", non_minimal, kCloseProtocolError},
      {"close with one byte", client_frame(0x88, "\x03"), kCloseProtocolError},
      {"close with a reserved code", client_frame(0x88, std::string("\x03\xED", 2)), kCloseProtocolError},
      {"text that is not UTF-8", client_frame(0x81, "caf\xE9"), kCloseBadData},
      {"fragments that are not UTF-8 together", client_frame(0x01, "\xC3") + client_frame(0x80, "("), kCloseBadData},
      {"one byte over the limit", client_frame(0x81, at_max + "a"), kCloseTooBig},
      {"fragments over the limit together", client_frame(0x01, at_max) + client_frame(0x80, "a"), kCloseTooBig},
  };
  for (const auto& c : cases) EXPECT_EQ(feed(c.bytes).fail_code, c.fail) << c.what;
  // Exactly at the limit is fine; a binary message is not checked as text.
  EXPECT_EQ(feed(client_frame(0x81, at_max)).texts.size(), 1u);
  EXPECT_EQ(feed(client_frame(0x82, "\xFF\xFE")).fail_code, -1);
}

TEST(WsFrames, TooBigIsKnownFromTheHeaderAlone) {
  // Only the header of a 1 MiB frame has arrived: the reader refuses it without waiting.
  std::string head = client_frame(0x81, std::string(1 << 20, 'z')).substr(0, 14);
  EXPECT_EQ(feed(head).fail_code, kCloseTooBig);
}
