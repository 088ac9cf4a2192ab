#include "json_scan.hpp"

#include <charconv>
#include <cmath>

namespace zestrel::relay {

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
        // Keys with escapes are kept as written; none of the keys the relay reads has one.
        store(out, key, v);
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

  void store(JsonObject& out, std::string_view key, const JsonValue& v) {
    for (int k = 0; k < out.count_; ++k) {
      if (out.members_[k].key == key) {
        out.members_[k].value = v;
        return;
      }
    }
    if (out.count_ < JsonObject::kMaxMembers) out.members_[out.count_++] = {key, v};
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
    if (members_[k].key == key) return &members_[k].value;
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
