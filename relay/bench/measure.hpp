// Figures shared by the benchmarks: CPU time of a process and a latency histogram.
#pragma once

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

// The generators' tick: a non-blocking timerfd that fires every 0.5 ms; -1 when there is none.
inline int tick_timer() {
  int tfd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (tfd < 0) return -1;
  itimerspec its{};
  its.it_interval.tv_nsec = 500'000;
  its.it_value.tv_nsec = 500'000;
  timerfd_settime(tfd, 0, &its, nullptr);
  return tfd;
}

// utime + stime of a whole process (all its threads) in seconds, from /proc/<pid>/stat; the kernel
// counts it in clock ticks (usually 10 ms), so measure over seconds, not milliseconds.
inline double process_cpu_s(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto p = s.rfind(')');
  if (p == std::string::npos) return 0;
  std::istringstream in(s.substr(p + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Fields after the command name start at field 3 (state); utime is 14 and stime 15.
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// How often the process's main thread went to sleep and was woken again (voluntary context
// switches, from /proc/<pid>/status): a single-threaded server's wake-ups.
inline long long process_wakeups(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stoll(line.substr(24));
  return 0;
}

// Latencies in 1 µs buckets up to 1 s (beyond that in the last bucket); the largest kept exactly.
struct Histogram {
  std::vector<uint32_t> us = std::vector<uint32_t>(1'000'001, 0);
  uint64_t count = 0;
  double max_ms = 0;

  void add(double ms) {
    auto v = ms <= 0 ? 0 : std::min<long>(long(ms * 1000.0), long(us.size() - 1));
    ++us[size_t(v)];
    ++count;
    max_ms = std::max(max_ms, ms);
  }
  double quantile(double q) const {
    if (count == 0) return NAN;
    auto target = uint64_t(std::ceil(q * double(count)));
    uint64_t seen = 0;
    for (size_t i = 0; i < us.size(); ++i) {
      seen += us[i];
      if (seen >= target) return double(i) / 1000.0;
    }
    return NAN;
  }
  void merge(const Histogram& o) {
    for (size_t i = 0; i < us.size(); ++i) us[i] += o.us[i];
    count += o.count;
    max_ms = std::max(max_ms, o.max_ms);
  }
};

}  // namespace bench
