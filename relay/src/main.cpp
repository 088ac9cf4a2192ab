// zestrel-relay: pairs desktops with phones and forwards the phones' input.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include "cluster/cluster.hpp"
#include "cluster/cluster_engine.hpp"
#include "config.hpp"
#include "core/metrics.hpp"
#include "cluster/redis_link.hpp"
#include "core/secure_random.hpp"
#include "core/registry.hpp"
#include "core/relay.hpp"
#include "net/server.hpp"

using namespace zestrel::relay;

namespace {

// Ten thousand sockets need more descriptors than the usual soft limit of 1024.
void raise_fd_limit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

// A small secret file (`what` names it in messages), without the white space at its end. Empty,
// with `error` set, when it cannot be read or is not a regular file.
std::string read_secret_file(const std::string& path, const std::string& what, std::string& error) {
  constexpr std::size_t kMaxFile = 64 * 1024;
  std::string raw;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    error = "cannot read the " + what + " " + path + ": " + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    error = "the " + what + " " + path + " is not a regular file";
  } else {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 && raw.size() <= kMaxFile) raw.append(buf, static_cast<std::size_t>(n));
    if (n < 0)
      error = "cannot read the " + what + " " + path + ": " + std::strerror(errno);
    else if (raw.size() > kMaxFile)
      error = "the " + what + " " + path + " is larger than 64 KiB";
  }
  if (fd >= 0) ::close(fd);
  if (!error.empty()) {
    OPENSSL_cleanse(raw.data(), raw.size());
    return {};
  }
  while (!raw.empty() && std::isspace(static_cast<unsigned char>(raw.back()))) raw.pop_back();
  return raw;
}

// The cluster's shared key, from its file: at least 32 bytes (white space at the end does not
// count), condensed to the hasher's key size. Empty, with `error` set, when unusable.
std::string read_cluster_key(const std::string& path, std::string& error) {
  std::string raw = read_secret_file(path, "cluster key file", error);
  if (!error.empty()) return {};
  if (raw.size() < 32) {
    error = "the cluster key file " + path + " holds fewer than 32 bytes";
    return {};
  }
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(raw.data()), raw.size(), digest);
  OPENSSL_cleanse(raw.data(), raw.size());
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string default_instance_name() {
  char host[64] = {};
  gethostname(host, sizeof host - 1);
  std::string name;
  for (char* p = host; *p; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p)) || *p == '-') name += *p;
  if (name.empty()) name = "relay";
  return name.substr(0, 32) + "-" + std::to_string(getpid()) + "-" + random_secret().substr(0, 6);
}

}  // namespace

int main(int argc, char** argv) {
  int exit_code = 0;
  auto cfg = parse_args(argc, argv, exit_code);
  if (!cfg) return exit_code;
  std::signal(SIGPIPE, SIG_IGN);
  raise_fd_limit();

  // One thread: every socket, timer and session lives on it, so the protocol needs no locks.
  boost::asio::io_context io(1);
  std::string error;

  // Cluster mode: the engine must answer before this instance takes connections.
  std::optional<RedisUrl> engine_url;
  std::shared_ptr<boost::asio::ssl::context> engine_tls_ctx;
  std::string cluster_key;
  if (!cfg->cluster_url.empty()) {
    engine_url = parse_redis_url(cfg->cluster_url);
    cluster_key = read_cluster_key(cfg->cluster_key_file, error);
    if (cluster_key.empty()) {
      std::fprintf(stderr, "zestrel-relay: %s\n", error.c_str());
      return 1;
    }
    // The engine's password: in the URL, from a file (a systemd credential), or from the
    // environment; a file or the environment keep it out of the process list.
    const char* env_password = std::getenv("ZESTREL_CLUSTER_PASSWORD");
    if (!cfg->cluster_password_file.empty()) {
      if (!engine_url->password.empty()) {
        std::fputs("zestrel-relay: the engine's password is both in the --cluster URL and in --cluster-password-file\n", stderr);
        return 1;
      }
      engine_url->password = read_secret_file(cfg->cluster_password_file, "engine password file", error);
      if (!error.empty() || engine_url->password.empty()) {
        std::fprintf(stderr, "zestrel-relay: %s\n", error.empty() ? "the engine password file is empty" : error.c_str());
        return 1;
      }
    } else if (engine_url->password.empty() && env_password && *env_password) {
      engine_url->password = env_password;
    }
    unsetenv("ZESTREL_CLUSTER_PASSWORD");
    if (!engine_url->user.empty() && engine_url->password.empty()) {
      std::fprintf(stderr,
                   "zestrel-relay: the engine user %s needs a password (in the URL, --cluster-password-file or "
                   "ZESTREL_CLUSTER_PASSWORD)\n",
                   engine_url->user.c_str());
      return 1;
    }
    if (engine_url->tls) {
      engine_tls_ctx = engine_tls(cfg->cluster_ca_file, cfg->cluster_cert, cfg->cluster_cert_key, error);
      if (!engine_tls_ctx) {
        std::fprintf(stderr, "zestrel-relay: %s\n", error.c_str());
        return 1;
      }
    } else if (std::string why = probe_redis(*engine_url, 3000); !why.empty()) {
      std::fprintf(stderr, "zestrel-relay: cannot reach the cluster engine at %s: %s\n",
                   engine_url->shown().c_str(), why.c_str());
      return 1;
    }
    if (cfg->instance.empty()) cfg->instance = default_instance_name();
  }
  // Secrets are kept as keyed hashes: under the cluster's key, or a key of this process alone.
  SecretHasher hasher = engine_url ? SecretHasher(cluster_key) : SecretHasher::with_random_key();
  auto registry = std::make_unique<InMemorySessionRegistry>();
  SessionRegistry& sessions = *registry;
  Hub hub(io, *cfg, std::move(registry), hasher);
  std::unique_ptr<ClusterEngine> engine;
  std::unique_ptr<ClusterHub> cluster;
  if (engine_url) {
    engine = std::make_unique<ClusterEngine>(io, *engine_url, cfg->instance, cluster_key, engine_tls_ctx);
    cluster = std::make_unique<ClusterHub>(io, *cfg, hub, sessions, *engine, hasher);
    hub.set_listener(cluster.get());
    hub.set_join_limiter(cluster.get());
    cluster->start();
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!engine->up() && std::chrono::steady_clock::now() < give_up) io.run_one_for(std::chrono::milliseconds(50));
    if (!engine->up()) {
      std::fprintf(stderr, "zestrel-relay: cannot reach the cluster engine at %s: %s\n", engine_url->shown().c_str(),
                   engine->last_error().empty() ? "no answer" : engine->last_error().c_str());
      return 1;
    }
    std::fprintf(stderr, "zestrel-relay: instance %s joined the cluster at %s\n", cfg->instance.c_str(),
                 engine_url->shown().c_str());
  }
  Endpoint& endpoint = cluster ? static_cast<Endpoint&>(*cluster) : static_cast<Endpoint&>(hub);
  Server server(io, *cfg, endpoint);
  if (!server.start(error)) {
    std::fprintf(stderr, "zestrel-relay: %s\n", error.c_str());
    return 1;
  }
  std::unique_ptr<MetricsServer> metrics_server;
  if (!cfg->metrics_listen.empty()) {
    metrics_server = std::make_unique<MetricsServer>(io, [&] {
      Gauges g;
      g.connections = server.connections();
      g.sessions = sessions.live_count();
      g.phones = hub.phone_count();
      if (engine) {
        Gauges::Cluster c;
        c.engine_up = engine->up();
        c.instances = engine->live_instances();
        c.sessions = engine->cluster_sessions();
        if (engine->round_trip_us() >= 0) c.engine_rtt_seconds = static_cast<double>(engine->round_trip_us()) / 1e6;
        c.payloads_forged = engine->dropped_forged();
        c.payloads_stale = engine->dropped_stale();
        g.cluster = c;
      }
      return render_metrics(metrics(), g);
    });
    auto where = parse_listen(cfg->metrics_listen);
    if (!metrics_server->start(where->first, where->second, error)) {
      std::fprintf(stderr, "zestrel-relay: %s\n", error.c_str());
      return 1;
    }
    std::fprintf(stderr, "zestrel-relay: metrics at http://%s/metrics\n", metrics_server->bound_address().c_str());
  }
  std::printf("listening on %s\n", server.bound_address().c_str());
  std::fflush(stdout);
  std::fprintf(stderr, "zestrel-relay: phone page at %s%s\n", cfg->public_base.c_str(),
               server.tls() ? " (TLS)" : "");

  boost::asio::signal_set signals(io, SIGTERM, SIGINT);
  boost::asio::steady_timer last_call(io);
  std::function<void()> check;
  signals.async_wait([&](const boost::system::error_code& ec, int) {
    if (ec) return;
    std::fputs("zestrel-relay: shutting down\n", stderr);
    if (metrics_server) metrics_server->stop();
    server.stop();
    // Give the close handshakes up to two seconds, then stop whatever is left.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    check = [&, give_up] {
      if (server.connections() == 0 || std::chrono::steady_clock::now() >= give_up) {
        io.stop();
        return;
      }
      last_call.expires_after(std::chrono::milliseconds(20));
      last_call.async_wait([&](const boost::system::error_code&) { check(); });
    };
    check();
  });
  io.run();
  return 0;
}
