// Fuzz target: the relay's JSON reader against nlohmann-json, an independent parser. Both must
// agree on which texts are one JSON object and on the keys of its top-level members (decoded, as
// JSON.parse reads them). Where the relay is stricter by design it may refuse what the other
// accepts: a repeated key, more than JsonObject::kMaxMembers members, nesting near or beyond its
// depth limit. Where it is laxer by design (it leaves UTF-8 to the WebSocket layer, and keys with
// lone surrogate escapes, which JSON.parse accepts) it may accept what the other refuses.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_scan.hpp"
#include "net/ws_codec.hpp"

using zestrel::relay::JsonObject;
using json = nlohmann::json;

namespace {

// Records the top-level keys and the deepest nesting.
struct Shape : nlohmann::json_sax<json> {
  int depth = 0, max_depth = 0;
  bool top_object = false, first = true;
  std::vector<std::string> keys;

  bool open(bool object) {
    if (first) top_object = object;
    first = false;
    max_depth = std::max(max_depth, ++depth);
    return true;
  }
  bool scalar() {
    first = false;
    return true;
  }
  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool start_object(std::size_t) override { return open(true); }
  bool key(string_t& k) override {
    if (depth == 1) keys.push_back(k);
    return true;
  }
  bool end_object() override {
    --depth;
    return true;
  }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override {
    --depth;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    overflow = e.id == 406;  // a number beyond a double's range
    return false;
  }
  bool overflow = false;
};

bool has_surrogate_escape(std::string_view s) {
  for (std::size_t i = 0; i + 3 < s.size(); ++i)
    if (s[i] == '\\' && s[i + 1] == 'u' && (s[i + 2] == 'd' || s[i + 2] == 'D')) {
      const char c = s[i + 3];
      if ((c >= '8' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) return true;
    }
  return false;
}

[[noreturn]] void mismatch(const char* what, std::string_view text) {
  std::fprintf(stderr, "json_scan_fuzz: %s: %.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto ours = JsonObject::parse(text);

  // nlohmann-json reads a NUL byte as the end of its input (JSON.parse and the relay do not, and
  // refuse what follows), so such texts only show that quirk.
  if (text.find('\0') != std::string_view::npos) return 0;

  Shape shape;
  const bool theirs = json::sax_parse(text.begin(), text.end(), &shape, json::input_format_t::json, true, false);
  const bool their_object = theirs && shape.top_object;

  // nlohmann-json refuses a number beyond a double's range; JSON.parse reads it as infinity, and
  // the relay, which checks the grammar only, accepts it too.
  if (!theirs && shape.overflow) return 0;
  if (!their_object) {
    // Accepting what the other refuses is allowed only where the relay leaves a check to others.
    if (ours && zestrel::relay::ws::valid_utf8(text) && !has_surrogate_escape(text)) mismatch("accepted, nlohmann refuses", text);
    return 0;
  }
  const std::set<std::string> distinct(shape.keys.begin(), shape.keys.end());
  const bool stricter = distinct.size() != shape.keys.size() ||
                        shape.keys.size() > static_cast<std::size_t>(JsonObject::kMaxMembers) || shape.max_depth >= 32;
  if (!ours) {
    if (!stricter) mismatch("refused, nlohmann accepts", text);
    return 0;
  }
  if (distinct.size() != shape.keys.size()) mismatch("accepted a repeated key", text);
  if (ours->size() != static_cast<int>(shape.keys.size())) mismatch("member count differs", text);
  for (const auto& k : shape.keys)
    if (!ours->get(k)) mismatch("a key nlohmann sees is missing", text);
  return 0;
}
