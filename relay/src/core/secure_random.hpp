#pragma once
// Secrets of the relay: pairing codes, tokens and resume values, all from the kernel's CSPRNG.
#include <cstddef>
#include <string>
#include <string_view>

namespace zestrel::relay {

// Six decimal digits, uniform over 000000..999999.
std::string random_code();
// 128 random bits as unpadded base64url: 22 characters of A-Za-z0-9_-.
std::string random_secret();
// Compares two strings without an early exit on the first differing byte. The length is not a
// secret (all our secrets have one fixed length), so a length mismatch may return at once.
bool secret_equal(std::string_view a, std::string_view b);

// Keeps secrets only as HMAC-SHA256 under a key of the relay's own, so that what is stored (in
// memory or in shared state) cannot be presented back to join or resume.
class SecretHasher {
 public:
  static constexpr std::size_t kKeyBytes = 32;
  explicit SecretHasher(std::string key);
  // A hasher with a fresh random key: secrets it stored mean nothing to another process.
  static SecretHasher with_random_key();

  // The 32-byte keyed hash of `secret`.
  std::string hash(std::string_view secret) const;
  // Whether `presented` hashes to `stored`, compared in constant time.
  bool matches(std::string_view stored, std::string_view presented) const;

 private:
  std::string key_;
};

// Bytes as lower-case hexadecimal, and back (empty for text that is not such hex).
std::string to_hex(std::string_view bytes);
std::string from_hex(std::string_view hex);

// Shape checks of values that come from clients.
bool is_code(std::string_view s);            // exactly six ASCII digits
bool is_secret_shape(std::string_view s);    // 16..64 of A-Za-z0-9_-

}  // namespace zestrel::relay
