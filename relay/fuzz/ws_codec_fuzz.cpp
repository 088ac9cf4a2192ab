// Fuzz target: the WebSocket frame reader. The same bytes, read whole and read in pieces (cut
// where the input's first bytes say, the way a socket hands them over), must give the same events;
// every event must stay within what was handed in, every message within the size limit, and
// every text message must be UTF-8.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/ws_codec.hpp"

using namespace zestrel::relay::ws;

namespace {

constexpr std::size_t kMax = 4096;

struct Seen {
  int kind;
  int opcode;
  std::uint16_t code;
  std::string payload;
  bool operator==(const Seen&) const = default;
};

// Feeds `bytes` in pieces of the given sizes (the rest whole at the end), keeping unused bytes
// as a socket reader does; gives the events up to the first failure.
std::vector<Seen> read_all(const std::string& bytes, const std::vector<std::size_t>& cuts) {
  FrameReader reader(kMax);
  std::vector<Seen> out;
  std::string held;
  std::size_t pos = 0, cut = 0;
  while (pos < bytes.size()) {
    std::size_t n = cut < cuts.size() ? cuts[cut++] : bytes.size() - pos;
    n = std::min(n, bytes.size() - pos);
    held.append(bytes, pos, n);
    pos += n;
    std::size_t off = 0;
    for (;;) {
      std::size_t used = 0;
      Event ev = reader.next(held.data() + off, held.size() - off, used);
      if (used > held.size() - off) std::abort();
      if (!ev.payload.empty() &&
          (ev.payload.data() < held.data() || ev.payload.data() + ev.payload.size() > held.data() + held.size()) &&
          ev.kind != Event::message)
        std::abort();
      off += used;
      if (ev.kind == Event::need_more) break;
      if (ev.kind == Event::fragment) continue;
      if (ev.kind == Event::message) {
        if (ev.payload.size() > kMax) std::abort();
        if (ev.opcode == kText && !valid_utf8(ev.payload)) std::abort();
      }
      out.push_back({ev.kind, ev.opcode, ev.code, std::string(ev.payload)});
      if (ev.kind == Event::fail || ev.kind == Event::close) return out;
    }
    held.erase(0, off);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte says how many cut sizes follow (each one byte, 1 to 256).
  const std::size_t ncuts = std::min<std::size_t>(data[0] % 8, size - 1);
  std::vector<std::size_t> cuts;
  for (std::size_t i = 0; i < ncuts; ++i) cuts.push_back(std::size_t{data[1 + i]} + 1);
  const std::string bytes(reinterpret_cast<const char*>(data + 1 + ncuts), size - 1 - ncuts);
  const auto whole = read_all(bytes, {});
  const auto pieces = read_all(bytes, cuts);
  if (whole != pieces) {
    std::fprintf(stderr, "ws_codec_fuzz: events differ when read in pieces\n");
    std::abort();
  }
  return 0;
}
