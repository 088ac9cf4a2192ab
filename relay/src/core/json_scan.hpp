#pragma once
// A small, allocation-free JSON reader for the relay's hot path. It checks that a frame is one
// well-formed JSON object and hands out its top-level members as raw slices of the frame, so
// that phone frames can be classified by their "t" and forwarded verbatim without being rebuilt.
#include <cstdint>
#include <optional>
#include <string_view>

namespace zestrel::relay {

enum class JsonKind : std::uint8_t { string, number, boolean_true, boolean_false, null, object, array };

struct JsonValue {
  JsonKind kind;
  std::string_view raw;  // the value's text; for a string, between the quotes, still escaped
  bool escaped = false;  // a string that contains backslash escapes
};

// Top-level members of one JSON object. Keys are compared as JSON.parse reads them (escapes
// decoded), so that what the relay takes a frame to say is what the desktop takes it to say: an
// object that names a key twice ("t" and "\u0074" included) is not accepted at all, and neither is
// one with more than kMaxMembers members (no message has that many).
class JsonObject {
 public:
  static constexpr int kMaxMembers = 16;
  // Parses the whole text; nothing when it is not exactly one JSON object with distinct keys.
  static std::optional<JsonObject> parse(std::string_view text);

  const JsonValue* get(std::string_view key) const;
  int size() const { return count_; }
  // A string member without escapes (the only kind our type words and secrets can take).
  std::optional<std::string_view> plain_string(std::string_view key) const;
  std::optional<bool> boolean(std::string_view key) const;
  // An integer-valued number in [lo, hi] (3.0 counts as 3).
  std::optional<std::int64_t> integer(std::string_view key, std::int64_t lo, std::int64_t hi) const;

 private:
  struct Member {
    std::string_view key;  // as written, between the quotes
    bool key_escaped;
    JsonValue value;
  };
  Member members_[kMaxMembers];
  int count_ = 0;
  friend class JsonScanner;
};

}  // namespace zestrel::relay
