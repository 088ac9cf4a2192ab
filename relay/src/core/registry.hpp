#pragma once
// Where sessions live. The protocol code reaches sessions only through this interface, so a
// registry shared by several relay machines can replace the in-memory one.
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/session.hpp"

namespace zestrel::relay {

// What is remembered of a session after it ended, so that a late resume or rejoin that proves
// it belonged to it (by a secret) can be told "expired" or "ended" instead of "not_found".
struct EndedRecord {
  bool expired = false;                  // ended by the desktop's grace time, not by "end"/"kick"
  // Keyed hashes of the last token, resume value and phone resume values.
  std::vector<std::string> secret_hashes;
};

class SessionRegistry {
 public:
  virtual ~SessionRegistry() = default;
  // A random code that is neither live nor remembered as ended; nothing when none is found.
  virtual std::optional<std::string> fresh_code() = 0;
  virtual void insert(std::shared_ptr<Session> s) = 0;
  virtual std::shared_ptr<Session> find(std::string_view code) = 0;
  // Forgets a live session and remembers its code as ended for `memory`.
  virtual void remove(std::string_view code, EndedRecord record, std::chrono::milliseconds memory) = 0;
  virtual const EndedRecord* find_ended(std::string_view code) = 0;
  virtual std::size_t live_count() const = 0;
  virtual std::vector<std::shared_ptr<Session>> all() const = 0;
};

class InMemorySessionRegistry final : public SessionRegistry {
 public:
  using Clock = std::chrono::steady_clock;
  std::optional<std::string> fresh_code() override;
  void insert(std::shared_ptr<Session> s) override;
  std::shared_ptr<Session> find(std::string_view code) override;
  void remove(std::string_view code, EndedRecord record, std::chrono::milliseconds memory) override;
  const EndedRecord* find_ended(std::string_view code) override;
  std::size_t live_count() const override { return live_.size(); }
  std::vector<std::shared_ptr<Session>> all() const override;

 private:
  void prune();
  std::unordered_map<std::string, std::shared_ptr<Session>> live_;
  struct Ended {
    EndedRecord record;
    Clock::time_point until;
  };
  std::unordered_map<std::string, Ended> ended_;
  std::deque<std::pair<Clock::time_point, std::string>> ended_order_;
};

}  // namespace zestrel::relay
