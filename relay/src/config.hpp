#pragma once
// Command-line settings of the relay.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zestrel::relay {

using Millis = std::chrono::milliseconds;

enum class IoMode { automatic, epoll, uring };

struct Config {
  std::string listen = "127.0.0.1";
  std::uint16_t port = 8787;
  std::string public_base;  // empty: http(s)://<listen>:<bound port>
  std::string tls_cert, tls_key;
  std::vector<std::string> trusted_proxies;
  // Browser origins allowed on the desktop endpoints (a request without Origin is not a browser
  // page's and is allowed): the desktop pages' own origins, and any added with --desktop-origin.
  std::vector<std::string> desktop_origins = {"zestrel://app", "https://zestrel.invalid"};

  Millis phone_grace{20'000};
  // A phone that announced it is going to sleep (screen locked, page hidden) is kept this long
  // after its socket drops; one that simply vanished only `phone_grace`.
  Millis phone_sleep_grace{1'200'000};
  // A slide press that reaches the relay later than this after the phone made it (measured
  // against the quickest of the phone's recent frames) is dropped and reported as not delivered.
  Millis slide_max_age{1'000};
  Millis desktop_grace{60'000};
  Millis ended_memory{600'000};   // how long an ended code is remembered (for "expired"/"ended")
  Millis join_timeout{10'000};    // a phone socket must join within this time
  Millis idle_timeout{30'000};    // silence (after a WebSocket ping) that counts as a dead link
  Millis http_timeout{10'000};
  Millis error_delay{2'000};      // delay of a "rate_limited" answer

  std::size_t max_conns = 20'000;
  std::size_t max_conns_per_addr = 64;
  std::size_t max_sessions = 50'000;

  double msg_rate = 240;       // frames per second per connection, sustained
  double msg_burst = 480;

  // Manual (code-only) entry: only failed attempts are charged.
  double manual_addr_burst = 5;
  double manual_addr_per_hour = 2;
  double manual_global_burst = 20;
  double manual_global_per_min = 6;

  std::size_t write_queue_frames = 256;   // hard cap; a consumer this far behind is dropped
  std::size_t write_queue_bytes = 128 * 1024;
  std::size_t slow_queue_frames = 4;      // from here on, stale "move" frames are dropped

  // While plain sockets become ready several per this time, the loop sleeps this long between
  // turns and handles all that came meanwhile in one turn (one wake-up for many messages); 0: every
  // socket event is a wake-up and a turn of its own.
  // Off by default: its gain on our test machine was small and uneven (see relay/bench/README.md).
  std::chrono::microseconds gather{0};

  // How plain sockets make their calls: `automatic` (the default) batches a turn's receives and a
  // settle's sends into one io_uring submission each where the kernel allows it, else one system
  // call each; `epoll` makes one system call each; `uring` insists on the batches.
  IoMode io = IoMode::automatic;

  // Cluster mode: the engine's URL (redis://...), the file with the cluster's shared key, and this
  // instance's name. An empty URL: a relay on its own, sessions in memory.
  std::string cluster_url;
  std::string cluster_key_file;
  std::string cluster_password_file;  // the engine's password, when not in the URL
  // TLS to a rediss:// engine: the authorities to check its certificate with (default: the
  // system's), and a client certificate with its key for an engine that asks for one.
  std::string cluster_ca_file, cluster_cert, cluster_cert_key;
  std::string instance;
  // Which engine shard ("lane") carries a frame to another instance, on a Redis Cluster: the one
  // of its socket (a pair of instances spreads over every master), or the one of the pair of
  // instances (all between two instances on one master: fewer, larger publishes).
  enum class Lanes { socket, pair };
  Lanes cluster_lanes = Lanes::pair;

  // Where GET /metrics is served ("HOST:PORT"); empty: nowhere.
  std::string metrics_listen;

  bool verbose = false;
  // Print each new pairing code on standard output: for a try-out on one's own machine (run.sh), where
  // nobody else can see the output. Off by default; a shared relay never shows codes.
  bool show_codes = false;
};

// Parses argv. On a bad or "--help" argument, prints to stderr/stdout and returns nothing.
std::optional<Config> parse_args(int argc, char** argv, int& exit_code);

}  // namespace zestrel::relay
