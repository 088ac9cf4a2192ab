// zestrel-relay: pairs desktops with phones and forwards the phones' input.
#include <sys/resource.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>

#include "config.hpp"
#include "registry.hpp"
#include "relay.hpp"
#include "server.hpp"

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

}  // namespace

int main(int argc, char** argv) {
  int exit_code = 0;
  auto cfg = parse_args(argc, argv, exit_code);
  if (!cfg) return exit_code;
  std::signal(SIGPIPE, SIG_IGN);
  raise_fd_limit();

  // One thread: every socket, timer and session lives on it, so the protocol needs no locks.
  boost::asio::io_context io(1);
  Hub hub(io, *cfg, std::make_unique<InMemorySessionRegistry>(), SecretHasher::with_random_key());
  Server server(io, *cfg, hub);
  std::string error;
  if (!server.start(error)) {
    std::fprintf(stderr, "zestrel-relay: %s\n", error.c_str());
    return 1;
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
