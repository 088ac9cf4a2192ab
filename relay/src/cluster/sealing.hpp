#pragma once
// Frames between cluster instances cross the engine, where anyone allowed to subscribe could read
// them (they carry tokens and resume values) or publish forged ones. Each payload is therefore
// sealed with AES-256-GCM under a key only the instances hold: a key of the sending process,
// derived from the cluster's key and a random salt that travels with every payload, and a counter
// as nonce, so that no nonce repeats under one key. The receiving instance's identity (its name and
// a random value of its start), or on a sharded engine the channel it is published on (which names
// both, and the lane), is bound in, so a payload cannot be redirected to another instance, another
// channel, nor to a later start of the same one; a payload that comes twice is refused.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zestrel::relay {

class Sealer {
 public:
  // `cluster_key`: 32 bytes that every instance shares.
  explicit Sealer(std::string cluster_key);
  ~Sealer();
  Sealer(const Sealer&) = delete;
  Sealer& operator=(const Sealer&) = delete;

  // salt (16) | counter (12) | ciphertext | tag (16)
  std::string seal(std::string_view plain, std::string_view to) { return seal({}, plain, to); }
  // Seals `head` followed by `plain`.
  std::string seal(std::string_view head, std::string_view plain, std::string_view to);
  // Nothing when the payload was not sealed under the cluster's key for `to`, or was altered.
  std::optional<std::string> open(std::string_view sealed, std::string_view to);

 private:
  struct Key;
  std::string derive(std::string_view salt) const;
  std::string cluster_key_;
  std::string salt_;
  std::unique_ptr<Key> mine_;
  std::map<std::string, std::unique_ptr<Key>, std::less<>> theirs_;  // by salt
  std::uint64_t counter_ = 0;
};

}  // namespace zestrel::relay
