// What the fake backend was told, in order, across all concerns: "windows.create pairing",
// "tray.create main", ... Tests read it to check the order of operations.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/result.h"

namespace zestrel::platform::fake {

class FakeLog {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  // Entries that begin with prefix, in order.
  std::vector<std::string> with_prefix(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : entries_)
      if (e.rfind(prefix, 0) == 0) out.push_back(e);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

  // Failure injection: the named operation ("windows.create overlay", "displays.primary_monitor")
  // fails from now on until healed.
  void fail(const std::string& op) {
    std::lock_guard lock(mutex_);
    failing_.insert(op);
  }
  void heal(const std::string& op) {
    std::lock_guard lock(mutex_);
    failing_.erase(op);
  }
  bool failing(const std::string& op) const {
    std::lock_guard lock(mutex_);
    return failing_.count(op) > 0;
  }

  // Records op and answers the injected failure, if any.
  Status record(const std::string& op) {
    add(op);
    if (failing(op)) return failed("fake failure: " + op);
    return {};
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
  std::set<std::string> failing_;
};

}  // namespace zestrel::platform::fake
