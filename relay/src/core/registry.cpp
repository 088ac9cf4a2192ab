#include "core/registry.hpp"

#include "core/secure_random.hpp"

namespace zestrel::relay {

std::optional<std::string> InMemorySessionRegistry::fresh_code() {
  prune();
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string c = random_code();
    if (!live_.count(c) && !ended_.count(c)) return c;
  }
  return std::nullopt;
}

void InMemorySessionRegistry::insert(std::shared_ptr<Session> s) {
  std::string code = s->code;
  live_.emplace(std::move(code), std::move(s));
}

std::shared_ptr<Session> InMemorySessionRegistry::find(std::string_view code) {
  auto it = live_.find(std::string(code));
  return it == live_.end() ? nullptr : it->second;
}

void InMemorySessionRegistry::remove(std::string_view code, EndedRecord record,
                                     std::chrono::milliseconds memory) {
  std::string key(code);
  live_.erase(key);
  prune();
  if (memory.count() <= 0) return;
  auto until = Clock::now() + memory;
  ended_[key] = Ended{std::move(record), until};
  ended_order_.emplace_back(until, std::move(key));
}

const EndedRecord* InMemorySessionRegistry::find_ended(std::string_view code) {
  prune();
  auto it = ended_.find(std::string(code));
  return it == ended_.end() ? nullptr : &it->second.record;
}

std::vector<std::shared_ptr<Session>> InMemorySessionRegistry::all() const {
  std::vector<std::shared_ptr<Session>> out;
  out.reserve(live_.size());
  for (auto& [code, s] : live_) out.push_back(s);
  return out;
}

void InMemorySessionRegistry::prune() {
  auto now = Clock::now();
  while (!ended_order_.empty() && ended_order_.front().first <= now) {
    auto it = ended_.find(ended_order_.front().second);
    // A code can be remembered again later; only drop the entry this queue item belongs to.
    if (it != ended_.end() && it->second.until == ended_order_.front().first) ended_.erase(it);
    ended_order_.pop_front();
  }
}

}  // namespace zestrel::relay
