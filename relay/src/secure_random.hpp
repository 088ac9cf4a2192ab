#pragma once
// Secrets of the relay: pairing codes, tokens and resume values, all from the kernel's CSPRNG.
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

// Shape checks of values that come from clients.
bool is_code(std::string_view s);            // exactly six ASCII digits
bool is_secret_shape(std::string_view s);    // 16..64 of A-Za-z0-9_-

}  // namespace zestrel::relay
