#pragma once
// What an operator scrapes: this process's counters, and `GET /metrics` in the Prometheus text
// format on a listener of its own (--metrics-listen), away from the public port. Everything runs
// on the relay's one thread, so the counters are plain numbers.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zestrel::relay {

struct Metrics {
  std::uint64_t sockets_opened = 0;      // WebSockets taken by the hub (desktops and phones)
  std::uint64_t sessions_opened = 0;
  std::uint64_t phones_welcomed = 0;     // joins and rejoins
  std::uint64_t messages_forwarded = 0;  // phone frames handed to a desktop
  std::uint64_t bytes_forwarded = 0;
  std::uint64_t rate_limited_frames = 0; // frames dropped over a socket's rate
  std::uint64_t floods = 0;              // sockets closed for flooding
  std::map<std::string, std::uint64_t, std::less<>> refusals;  // by the error code answered
  // Cluster mode.
  std::uint64_t takeovers = 0;           // sessions taken over from an instance that is gone
  std::uint64_t records_rejected = 0;    // engine records that failed their MAC
  std::uint64_t engine_losses = 0;
  std::uint64_t publish_failures = 0;    // payloads for another instance that could not be sent

  void refused(std::string_view reason);
};

// This process's counters.
Metrics& metrics();

// What the moment says, from those who know it.
struct Gauges {
  std::size_t connections = 0, sessions = 0, phones = 0;
  struct Cluster {
    bool engine_up = false;
    std::size_t instances = 0, sessions = 0;
    std::optional<double> engine_rtt_seconds;  // the last heartbeat's round trip
    std::uint64_t payloads_forged = 0, payloads_stale = 0;
  };
  std::optional<Cluster> cluster;
};

std::string render_metrics(const Metrics& m, const Gauges& g);

// "HOST:PORT" or "[V6]:PORT"; nothing when malformed.
std::optional<std::pair<std::string, std::uint16_t>> parse_listen(std::string_view s);

// Answers GET /metrics (anything else: 404) on its own listening socket, one request per connection.
class MetricsServer {
 public:
  MetricsServer(boost::asio::io_context& io, std::function<std::string()> scrape);
  bool start(const std::string& host, std::uint16_t port, std::string& error);
  std::string bound_address() const;
  void stop();

 private:
  void accept();
  boost::asio::io_context& io_;
  std::function<std::string()> scrape_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retry_;  // after a failed accept (out of descriptors)
};

}  // namespace zestrel::relay
