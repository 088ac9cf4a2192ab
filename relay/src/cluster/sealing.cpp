#include "cluster/sealing.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace zestrel::relay {

namespace {
constexpr std::size_t kSalt = 16, kNonce = 12, kTag = 16;
constexpr std::size_t kMaxSenders = 1024;  // keys of other processes kept; more are derived again
}  // namespace

struct Sealer::Key {
  explicit Key(const std::string& key) : enc(EVP_CIPHER_CTX_new()), dec(EVP_CIPHER_CTX_new()) {
    if (!enc || !dec ||
        EVP_EncryptInit_ex(enc, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                           nullptr) != 1 ||
        EVP_DecryptInit_ex(dec, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                           nullptr) != 1)
      throw std::runtime_error("cannot set up AES-256-GCM");
  }
  ~Key() {
    EVP_CIPHER_CTX_free(enc);
    EVP_CIPHER_CTX_free(dec);
  }
  EVP_CIPHER_CTX* enc;
  EVP_CIPHER_CTX* dec;
  // The sender's highest counter opened so far, per recipient ("to": the instance, or on a sharded
  // engine the channel, each of which keeps its own order).
  std::map<std::string, std::uint64_t, std::less<>> last;
};

Sealer::Sealer(std::string cluster_key) : cluster_key_(std::move(cluster_key)), salt_(kSalt, '\0') {
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt_.data()), static_cast<int>(kSalt)) != 1)
    throw std::runtime_error("no random salt");
  mine_ = std::make_unique<Key>(derive(salt_));
}

Sealer::~Sealer() = default;

std::string Sealer::derive(std::string_view salt) const {
  unsigned char out[32];
  unsigned int len = sizeof out;
  std::string msg = "zestrel cluster frames ";
  msg.append(salt);
  HMAC(EVP_sha256(), cluster_key_.data(), static_cast<int>(cluster_key_.size()),
       reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), out, &len);
  return std::string(reinterpret_cast<const char*>(out), len);
}

std::string Sealer::seal(std::string_view head, std::string_view plain, std::string_view to) {
  const std::size_t size = head.size() + plain.size();
  std::string out(kSalt + kNonce + size + kTag, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  std::copy(salt_.begin(), salt_.end(), out.begin());
  const std::uint64_t n = ++counter_;
  for (std::size_t i = 0; i < 8; ++i) o[kSalt + i] = static_cast<unsigned char>(n >> (8 * i));
  const unsigned char* nonce = o + kSalt;
  int len = 0;
  EVP_CIPHER_CTX* c = mine_->enc;
  EVP_EncryptInit_ex(c, nullptr, nullptr, nullptr, nonce);
  EVP_EncryptUpdate(c, nullptr, &len, reinterpret_cast<const unsigned char*>(to.data()), static_cast<int>(to.size()));
  int done = 0;
  if (!head.empty()) {
    EVP_EncryptUpdate(c, o + kSalt + kNonce, &len, reinterpret_cast<const unsigned char*>(head.data()),
                      static_cast<int>(head.size()));
    done = len;
  }
  EVP_EncryptUpdate(c, o + kSalt + kNonce + done, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  done += len;
  EVP_EncryptFinal_ex(c, o + kSalt + kNonce + done, &len);
  EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, kTag, o + kSalt + kNonce + size);
  return out;
}

std::optional<std::string> Sealer::open(std::string_view sealed, std::string_view to) {
  if (sealed.size() < kSalt + kNonce + kTag) return std::nullopt;
  std::string_view salt = sealed.substr(0, kSalt);
  Key* key = nullptr;
  bool fresh = false;
  if (salt == salt_) {
    key = mine_.get();
  } else {
    auto it = theirs_.find(salt);
    if (it == theirs_.end()) {
      if (theirs_.size() >= kMaxSenders) theirs_.clear();
      it = theirs_.emplace(std::string(salt), std::make_unique<Key>(derive(salt))).first;
      fresh = true;
    }
    key = it->second.get();
  }
  const auto* s = reinterpret_cast<const unsigned char*>(sealed.data());
  const std::size_t body = sealed.size() - kSalt - kNonce - kTag;
  std::string plain(body, '\0');
  int len = 0;
  EVP_CIPHER_CTX* c = key->dec;
  bool ok = EVP_DecryptInit_ex(c, nullptr, nullptr, nullptr, s + kSalt) == 1 &&
            EVP_DecryptUpdate(c, nullptr, &len, reinterpret_cast<const unsigned char*>(to.data()),
                              static_cast<int>(to.size())) == 1 &&
            EVP_DecryptUpdate(c, reinterpret_cast<unsigned char*>(plain.data()), &len, s + kSalt + kNonce,
                              static_cast<int>(body)) == 1 &&
            EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, kTag,
                                const_cast<unsigned char*>(s + kSalt + kNonce + body)) == 1 &&
            EVP_DecryptFinal_ex(c, reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
  // A sender's payloads reach one recipient in the order they were sent, so a counter that is not
  // above the last one seen there is a replay.
  std::uint64_t counter = 0;
  for (std::size_t i = 0; i < 8; ++i) counter |= static_cast<std::uint64_t>(s[kSalt + i]) << (8 * i);
  auto seen = ok ? key->last.find(to) : key->last.end();
  if (!ok || (seen != key->last.end() && counter <= seen->second)) {
    // A forged payload must not leave a key behind.
    if (fresh) theirs_.erase(theirs_.find(salt));
    return std::nullopt;
  }
  if (seen == key->last.end())
    key->last.emplace(std::string(to), counter);
  else
    seen->second = counter;
  return plain;
}

}  // namespace zestrel::relay
