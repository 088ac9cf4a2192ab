#pragma once
// Token buckets: a single one, and one per client address.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace zestrel::relay {

using SteadyClock = std::chrono::steady_clock;

class TokenBucket {
 public:
  TokenBucket(double per_second, double burst, SteadyClock::time_point now = SteadyClock::now())
      : rate_(per_second), burst_(burst), tokens_(burst), last_(now) {}

  bool has_token(SteadyClock::time_point now = SteadyClock::now()) {
    refill(now);
    return tokens_ >= 1.0;
  }
  // Takes one token if there is one.
  bool take(SteadyClock::time_point now = SteadyClock::now()) {
    refill(now);
    if (tokens_ < 1.0) return false;
    tokens_ -= 1.0;
    return true;
  }
  bool full(SteadyClock::time_point now) {
    refill(now);
    return tokens_ >= burst_;
  }
  // How long until a token is there (zero when one is there now).
  std::chrono::milliseconds wait(SteadyClock::time_point now = SteadyClock::now()) {
    refill(now);
    if (tokens_ >= 1.0) return {};
    if (rate_ <= 0) return std::chrono::hours(24);
    return std::chrono::milliseconds(static_cast<std::int64_t>((1.0 - tokens_) / rate_ * 1000.0) + 1);
  }

 private:
  void refill(SteadyClock::time_point now) {
    double dt = std::chrono::duration<double>(now - last_).count();
    last_ = now;
    if (dt > 0) tokens_ = std::min(burst_, tokens_ + dt * rate_);
  }
  double rate_, burst_, tokens_;
  SteadyClock::time_point last_;
};

// The frame rate of one connection. Every frame counts, whatever its kind (a ping, a pong, an
// empty continuation frame as much as a message). Frames over the rate are dropped; once the
// dropped ones are also over it, the connection is a flood and is cut off.
class FrameRate {
 public:
  enum Verdict : std::uint8_t { pass, drop, flood };
  FrameRate(double per_second, double burst, SteadyClock::time_point now = SteadyClock::now())
      : rate_(per_second, burst, now), over_(per_second, burst, now) {}
  Verdict take(SteadyClock::time_point now) {
    if (rate_.take(now)) return pass;
    return over_.take(now) ? drop : flood;
  }

 private:
  TokenBucket rate_, over_;
};

class KeyedLimiter {
 public:
  KeyedLimiter(double per_second, double burst) : rate_(per_second), burst_(burst) {}

  bool has_token(const std::string& key) {
    auto it = buckets_.find(key);
    return it == buckets_.end() || it->second.has_token();
  }
  std::chrono::milliseconds wait(const std::string& key) {
    auto it = buckets_.find(key);
    return it == buckets_.end() ? std::chrono::milliseconds{} : it->second.wait();
  }
  bool take(const std::string& key) {
    auto now = SteadyClock::now();
    prune(now);
    auto it = buckets_.try_emplace(key, rate_, burst_, now).first;
    return it->second.take(now);
  }

 private:
  // Buckets that have filled up again carry no information and are dropped now and then.
  void prune(SteadyClock::time_point now) {
    if (now - last_prune_ < std::chrono::seconds(60)) return;
    last_prune_ = now;
    for (auto it = buckets_.begin(); it != buckets_.end();)
      it = it->second.full(now) ? buckets_.erase(it) : std::next(it);
  }
  double rate_, burst_;
  std::unordered_map<std::string, TokenBucket> buckets_;
  SteadyClock::time_point last_prune_ = SteadyClock::now();
};

// Code-only joins: whether an address may try one now, and charging a failed one.
class JoinLimiter {
 public:
  virtual ~JoinLimiter() = default;
  virtual bool allowed(const std::string& key) = 0;
  virtual void charge(const std::string& key) = 0;
  // How long until `key` may try again; zero when the limiter cannot tell.
  virtual std::chrono::milliseconds retry_after(const std::string&) { return {}; }
};

// The limits of one relay: per address and in total.
class LocalJoinLimiter final : public JoinLimiter {
 public:
  LocalJoinLimiter(double addr_per_second, double addr_burst, double all_per_second, double all_burst)
      : per_addr_(addr_per_second, addr_burst), all_(all_per_second, all_burst) {}
  bool allowed(const std::string& key) override { return all_.has_token() && per_addr_.has_token(key); }
  void charge(const std::string& key) override {
    per_addr_.take(key);
    all_.take();
  }
  std::chrono::milliseconds retry_after(const std::string& key) override {
    return std::max(per_addr_.wait(key), all_.wait());
  }

 private:
  KeyedLimiter per_addr_;
  TokenBucket all_;
};

}  // namespace zestrel::relay
