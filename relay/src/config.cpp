#include "config.hpp"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string_view>

#include "core/metrics.hpp"
#include "cluster/redis_link.hpp"

namespace zestrel::relay {
namespace {

const char* kUsage =
    "usage: zestrel-relay [options]\n"
    "Pairs Zestrel desktops with phones, forwards the phones' input and serves the phone page.\n"
    "  --help, --version          print this text, or the version, and exit\n"
    "  --listen ADDR              address to listen on (default 127.0.0.1)\n"
    "  --port N                   port (default 8787; 0 picks a free one)\n"
    "  --public-base URL          the phone page's base URL (default http(s)://ADDR:PORT)\n"
    "  --tls-cert FILE --tls-key FILE   serve https/wss with this certificate chain and key\n"
    "  --trusted-proxy ADDR       take the client address from X-Forwarded-For on connections\n"
    "                             from ADDR (repeatable; never trusted by default)\n"
    "  --desktop-origin ORIGIN    also allow this browser origin on the desktop endpoints\n"
    "                             (repeatable; zestrel://app and https://zestrel.invalid always)\n"
    "  --phone-grace MS           a dropped phone may rejoin within this time (20000)\n"
    "  --phone-sleep-grace MS     ... and one that said it was going to sleep (1200000)\n"
    "  --slide-max-age MS         a slide press older than this is dropped, not forwarded (1000)\n"
    "  --desktop-grace MS         a dropped desktop may resume within this time (60000)\n"
    "  --ended-memory MS          how long an ended code is remembered (600000)\n"
    "  --join-timeout MS          a phone socket must join within this time (10000)\n"
    "  --idle-timeout MS          a silent socket is pinged and closed after this time (30000)\n"
    "  --http-timeout MS          time to read one HTTP request (10000)\n"
    "  --error-delay MS           delay of a rate_limited answer (2000)\n"
    "  --gather-us N              while sockets become ready several per N microseconds, handle\n"
    "                             them in batches N apart, not each as it comes (0: off)\n"
    "  --io auto|epoll|uring      plain sockets' receives and sends: batched through io_uring\n"
    "                             where the kernel allows it (auto, the default) or always\n"
    "                             (uring), or one system call each (epoll)\n"
    "  --max-conns N              connections in total (20000)\n"
    "  --max-conns-per-addr N     connections, and sessions, per client address (64)\n"
    "  --max-sessions N           live sessions in total (50000)\n"
    "  --msg-rate N --msg-burst N frames per second per connection (240, burst 480)\n"
    "  --manual-addr-burst N      failed code-only joins per address, burst (5)\n"
    "  --manual-addr-per-hour N   ... refilled per hour (2)\n"
    "  --manual-global-burst N    failed code-only joins in total, burst (20)\n"
    "  --manual-global-per-min N  ... refilled per minute (6)\n"
    "  --cluster URL              share sessions with other instances through Redis at URL\n"
    "                             (redis://[[USER]:PASSWORD@]HOST[:PORT][/DB]; a Redis\n"
    "                             Cluster: redis+cluster://[[USER]:PASSWORD@]HOST[:PORT])\n"
    "  --cluster-password-file FILE  the engine's password, read from FILE (or set\n"
    "                             ZESTREL_CLUSTER_PASSWORD) instead of in the URL\n"
    "  --cluster-ca-file FILE     rediss:// (TLS): check the engine's certificate against FILE's\n"
    "                             authorities (default: the system's) and the URL's host\n"
    "  --cluster-cert FILE --cluster-cert-key FILE   a client certificate for such an engine\n"
    "  --cluster-key-file FILE    the cluster's shared key (32 bytes or more), needed with --cluster\n"
    "  --instance NAME            this instance's name in the cluster (default: host-pid-random)\n"
    "  --cluster-lanes pair|socket  on a Redis Cluster, which master carries the frames to another\n"
    "                             instance: one per pair of instances (default), or one per socket\n"
    "  --metrics-listen HOST:PORT serve GET /metrics (Prometheus text) there, e.g. 127.0.0.1:9187\n"
    "  --verbose                  log connection and session events (never codes or secrets)\n"
    "  --show-codes               print each new pairing code on standard output (a try-out on one's\n"
    "                             own machine only; never on a relay others use)\n";

bool is_instance_name(std::string_view v) {
  if (v.empty() || v.size() > 64) return false;
  for (char ch : v)
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '_' && ch != '.') return false;
  return true;
}

template <class T>
bool parse_number(const char* s, T& out) {
  const char* end = s + std::strlen(s);
  auto [p, ec] = std::from_chars(s, end, out);
  return ec == std::errc() && p == end;
}

}  // namespace

std::optional<Config> parse_args(int argc, char** argv, int& exit_code) {
  Config c;
  auto ms = [](Millis& m) {
    return [&m](const char* v) {
      long long n = 0;
      if (!parse_number(v, n) || n < 0) return false;
      m = Millis(n);
      return true;
    };
  };
  auto count = [](std::size_t& out) {
    return [&out](const char* v) { return parse_number(v, out); };
  };
  auto real = [](double& out) {
    return [&out](const char* v) { return parse_number(v, out) && out >= 0; };
  };
  auto text = [](std::string& out) {
    return [&out](const char* v) {
      out = v;
      return true;
    };
  };
  std::map<std::string, std::function<bool(const char*)>> opts{
      {"--listen", text(c.listen)},
      {"--port", [&](const char* v) { return parse_number(v, c.port); }},
      {"--public-base", text(c.public_base)},
      {"--tls-cert", text(c.tls_cert)},
      {"--tls-key", text(c.tls_key)},
      {"--trusted-proxy", [&](const char* v) { c.trusted_proxies.emplace_back(v); return true; }},
      {"--desktop-origin", [&](const char* v) { c.desktop_origins.emplace_back(v); return *v != 0; }},
      {"--phone-grace", ms(c.phone_grace)},
      {"--phone-sleep-grace", ms(c.phone_sleep_grace)},
      {"--slide-max-age", ms(c.slide_max_age)},
      {"--desktop-grace", ms(c.desktop_grace)},
      {"--ended-memory", ms(c.ended_memory)},
      {"--join-timeout", ms(c.join_timeout)},
      {"--idle-timeout", ms(c.idle_timeout)},
      {"--http-timeout", ms(c.http_timeout)},
      {"--error-delay", ms(c.error_delay)},
      {"--gather-us", [&](const char* v) {
         long long n = 0;
         if (!parse_number(v, n) || n < 0 || n > 10'000) return false;
         c.gather = std::chrono::microseconds(n);
         return true;
       }},
      {"--io", [&](const char* v) {
         std::string_view m(v);
         if (m == "auto") c.io = IoMode::automatic;
         else if (m == "epoll") c.io = IoMode::epoll;
         else if (m == "uring") c.io = IoMode::uring;
         else return false;
         return true;
       }},
      {"--max-conns", count(c.max_conns)},
      {"--max-conns-per-addr", count(c.max_conns_per_addr)},
      {"--max-sessions", count(c.max_sessions)},
      {"--msg-rate", real(c.msg_rate)},
      {"--msg-burst", real(c.msg_burst)},
      {"--manual-addr-burst", real(c.manual_addr_burst)},
      {"--manual-addr-per-hour", real(c.manual_addr_per_hour)},
      {"--manual-global-burst", real(c.manual_global_burst)},
      {"--manual-global-per-min", real(c.manual_global_per_min)},
      {"--cluster", [&](const char* v) { c.cluster_url = v; return parse_redis_url(v).has_value(); }},
      {"--cluster-key-file", text(c.cluster_key_file)},
      {"--cluster-password-file", text(c.cluster_password_file)},
      {"--cluster-ca-file", text(c.cluster_ca_file)},
      {"--cluster-cert", text(c.cluster_cert)},
      {"--cluster-cert-key", text(c.cluster_cert_key)},
      {"--instance", [&](const char* v) { c.instance = v; return is_instance_name(v); }},
      {"--cluster-lanes", [&](const char* v) {
         const std::string_view l(v);
         c.cluster_lanes = l == "socket" ? Config::Lanes::socket : Config::Lanes::pair;
         return l == "socket" || l == "pair";
       }},
      {"--metrics-listen", [&](const char* v) { c.metrics_listen = v; return parse_listen(v).has_value(); }},
  };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--version") {
      std::printf("zestrel-relay %s\n", ZESTREL_VERSION);
      exit_code = 0;
      return std::nullopt;
    }
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      exit_code = 0;
      return std::nullopt;
    }
    if (a == "--verbose") {
      c.verbose = true;
      continue;
    }
    if (a == "--show-codes") {
      c.show_codes = true;
      continue;
    }
    std::string value;
    bool inline_value = false;
    if (auto eq = a.find('='); eq != std::string::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
      inline_value = true;
    }
    auto it = opts.find(a);
    if (it == opts.end()) {
      std::fprintf(stderr, "zestrel-relay: unknown option %s (see zestrel-relay --help)\n", a.c_str());
      exit_code = 2;
      return std::nullopt;
    }
    if (!inline_value) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "zestrel-relay: %s needs a value\n", a.c_str());
        exit_code = 2;
        return std::nullopt;
      }
      value = argv[++i];
    }
    if (!it->second(value.c_str())) {
      // A cluster URL may hold a password: never echo it.
      std::fprintf(stderr, "zestrel-relay: bad value for %s: %s\n", a.c_str(),
                   a == "--cluster" ? "expected redis://[[USER]:PASSWORD@]HOST[:PORT][/DB] (rediss:// for TLS; redis+cluster:// or rediss+cluster:// for a Redis Cluster, without /DB)" : value.c_str());
      exit_code = 2;
      return std::nullopt;
    }
  }
  if (c.tls_cert.empty() != c.tls_key.empty()) {
    std::fputs("zestrel-relay: --tls-cert and --tls-key go together\n", stderr);
    exit_code = 2;
    return std::nullopt;
  }
  if (c.cluster_url.empty() != c.cluster_key_file.empty()) {
    std::fputs("zestrel-relay: --cluster and --cluster-key-file go together\n", stderr);
    exit_code = 2;
    return std::nullopt;
  }
  if (c.cluster_cert.empty() != c.cluster_cert_key.empty()) {
    std::fputs("zestrel-relay: --cluster-cert and --cluster-cert-key go together\n", stderr);
    exit_code = 2;
    return std::nullopt;
  }
  if (c.msg_burst < 1) c.msg_burst = 1;
  return c;
}

}  // namespace zestrel::relay
