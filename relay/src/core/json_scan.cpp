#include "core/json_scan.hpp"

#include <charconv>
#include <cmath>
#include <utility>

namespace zestrel::relay {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 code units of a JSON string's text (between the quotes, escapes still written), as
// JSON.parse would give them; or of plain text, where a backslash is just a backslash. The scanner has checked the escapes; a byte that is not part of
// well-formed UTF-8 (text frames are checked before they get here) becomes a value above any
// code unit, so that it never equals anything written otherwise.
class Units {
 public:
  Units(std::string_view s, bool escaped) : s_(s), escaped_(escaped) {}
  // The next unit, or -1 at the end.
  std::int32_t next() {
    if (low_ >= 0) return std::exchange(low_, -1);
    if (i_ >= s_.size()) return -1;
    const auto c = static_cast<unsigned char>(s_[i_]);
    if (c == '\\' && escaped_) {
      const char e = s_[i_ + 1];
      i_ += 2;
      switch (e) {
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        case 'u': {
          std::int32_t u = 0;
          for (int k = 0; k < 4; ++k) u = u * 16 + hex_digit(s_[i_ + static_cast<std::size_t>(k)]);
          i_ += 4;
          return u;
        }
        default: return static_cast<unsigned char>(e);  // " \ /
      }
    }
    if (c < 0x80) {
      ++i_;
      return c;
    }
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra == 0 || c > 0xF4 || i_ + static_cast<std::size_t>(extra) >= s_.size()) {
      ++i_;
      return 0x110000 + c;
    }
    std::int32_t cp = c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(s_[i_ + static_cast<std::size_t>(k)]);
      if ((d & 0xC0) != 0x80) {
        ++i_;
        return 0x110000 + c;
      }
      cp = (cp << 6) | (d & 0x3F);
    }
    i_ += static_cast<std::size_t>(extra) + 1;
    if (cp < 0x10000) return cp;
    cp -= 0x10000;
    low_ = 0xDC00 + (cp & 0x3FF);
    return 0xD800 + (cp >> 10);
  }

 private:
  std::string_view s_;
  bool escaped_;
  std::size_t i_ = 0;
  std::int32_t low_ = -1;
};

// Whether two JSON string texts read as the same string.
bool same_text(std::string_view a, bool a_escaped, std::string_view b, bool b_escaped) {
  if (!a_escaped && !b_escaped) return a == b;
  Units ua(a, a_escaped), ub(b, b_escaped);
  for (;;) {
    const std::int32_t x = ua.next(), y = ub.next();
    if (x != y) return false;
    if (x < 0) return true;
  }
}

}  // namespace

class JsonScanner {
 public:
  explicit JsonScanner(std::string_view s) : s_(s) {}

  bool object_top(JsonObject& out) {
    ws();
    if (!eat('{')) return false;
    ws();
    if (!eat('}')) {
      for (;;) {
        ws();
        std::string_view key;
        bool key_escaped = false;
        if (!string(key, key_escaped)) return false;
        ws();
        if (!eat(':')) return false;
        ws();
        JsonValue v{};
        if (!value(v, 1)) return false;
        if (!store(out, key, key_escaped, v)) return false;
        ws();
        if (eat(',')) continue;
        if (eat('}')) break;
        return false;
      }
    }
    ws();
    return i_ == s_.size();
  }

 private:
  static constexpr int kMaxDepth = 32;

  // Adds a member; false for a key the object already has, or one member too many.
  static bool store(JsonObject& out, std::string_view key, bool escaped, const JsonValue& v) {
    for (int k = 0; k < out.count_; ++k) {
      const auto& m = out.members_[k];
      if (same_text(m.key, m.key_escaped, key, escaped)) return false;
    }
    if (out.count_ == JsonObject::kMaxMembers) return false;
    out.members_[out.count_++] = {key, escaped, v};
    return true;
  }

  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool eat(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  static bool hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }

  bool string(std::string_view& raw, bool& escaped) {
    if (!eat('"')) return false;
    std::size_t start = i_;
    escaped = false;
    while (i_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        raw = s_.substr(start, i_ - start);
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        escaped = true;
        ++i_;
        if (i_ >= s_.size()) return false;
        char e = s_[i_];
        if (e == 'u') {
          if (i_ + 4 >= s_.size()) return false;
          for (int k = 1; k <= 4; ++k)
            if (!hex(s_[i_ + k])) return false;
          i_ += 4;
        } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' &&
                   e != 'r' && e != 't') {
          return false;
        }
      }
      ++i_;
    }
    return false;
  }

  bool digits() {
    std::size_t start = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > start;
  }

  bool number() {
    eat('-');
    if (eat('0')) {
    } else if (i_ < s_.size() && s_[i_] >= '1' && s_[i_] <= '9') {
      digits();
    } else {
      return false;
    }
    if (eat('.') && !digits()) return false;
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (!eat('+')) eat('-');
      if (!digits()) return false;
    }
    return true;
  }

  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  bool value(JsonValue& v, int depth) {
    if (depth > kMaxDepth || i_ >= s_.size()) return false;
    std::size_t start = i_;
    char c = s_[i_];
    if (c == '"') {
      v.kind = JsonKind::string;
      return string(v.raw, v.escaped);
    }
    if (c == '{') {
      ++i_;
      ws();
      if (!eat('}')) {
        for (;;) {
          ws();
          std::string_view k;
          bool e;
          JsonValue inner{};
          if (!string(k, e)) return false;
          ws();
          if (!eat(':')) return false;
          ws();
          if (!value(inner, depth + 1)) return false;
          ws();
          if (eat(',')) continue;
          if (eat('}')) break;
          return false;
        }
      }
      v.kind = JsonKind::object;
    } else if (c == '[') {
      ++i_;
      ws();
      if (!eat(']')) {
        for (;;) {
          ws();
          JsonValue inner{};
          if (!value(inner, depth + 1)) return false;
          ws();
          if (eat(',')) continue;
          if (eat(']')) break;
          return false;
        }
      }
      v.kind = JsonKind::array;
    } else if (c == 't') {
      if (!literal("true")) return false;
      v.kind = JsonKind::boolean_true;
    } else if (c == 'f') {
      if (!literal("false")) return false;
      v.kind = JsonKind::boolean_false;
    } else if (c == 'n') {
      if (!literal("null")) return false;
      v.kind = JsonKind::null;
    } else {
      if (!number()) return false;
      v.kind = JsonKind::number;
    }
    v.raw = s_.substr(start, i_ - start);
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

std::optional<JsonObject> JsonObject::parse(std::string_view text) {
  JsonObject o;
  JsonScanner sc(text);
  if (!sc.object_top(o)) return std::nullopt;
  return o;
}

const JsonValue* JsonObject::get(std::string_view key) const {
  for (int k = 0; k < count_; ++k)
    if (same_text(members_[k].key, members_[k].key_escaped, key, false)) return &members_[k].value;
  return nullptr;
}

std::optional<std::string_view> JsonObject::plain_string(std::string_view key) const {
  const JsonValue* v = get(key);
  if (!v || v->kind != JsonKind::string || v->escaped) return std::nullopt;
  return v->raw;
}

std::optional<bool> JsonObject::boolean(std::string_view key) const {
  const JsonValue* v = get(key);
  if (!v) return std::nullopt;
  if (v->kind == JsonKind::boolean_true) return true;
  if (v->kind == JsonKind::boolean_false) return false;
  return std::nullopt;
}

std::optional<std::int64_t> JsonObject::integer(std::string_view key, std::int64_t lo,
                                                std::int64_t hi) const {
  const JsonValue* v = get(key);
  if (!v || v->kind != JsonKind::number) return std::nullopt;
  double d = 0;
  auto [p, ec] = std::from_chars(v->raw.data(), v->raw.data() + v->raw.size(), d);
  if (ec != std::errc() || !std::isfinite(d) || d != std::floor(d)) return std::nullopt;
  if (d < static_cast<double>(lo) || d > static_cast<double>(hi)) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

}  // namespace zestrel::relay
