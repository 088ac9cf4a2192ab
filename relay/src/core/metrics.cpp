#include "core/metrics.hpp"

#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <cstdio>
#include <memory>

namespace zestrel::relay {

namespace net = boost::asio;
using tcp = net::ip::tcp;

void Metrics::refused(std::string_view reason) {
  auto it = refusals.find(reason);
  if (it == refusals.end()) it = refusals.emplace(std::string(reason), 0).first;
  ++it->second;
}

Metrics& metrics() {
  static Metrics m;
  return m;
}

namespace {

void family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out.append("# HELP zestrel_relay_").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE zestrel_relay_").append(name).append(" ").append(type).append("\n");
}

template <class T>
void one(std::string& out, std::string_view name, std::string_view type, std::string_view help, T value) {
  family(out, name, type, help);
  out.append("zestrel_relay_").append(name).append(" ");
  if constexpr (std::is_floating_point_v<T>) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6f", static_cast<double>(value));
    out.append(buf);
  } else {
    out.append(std::to_string(value));
  }
  out.append("\n");
}

}  // namespace

std::string render_metrics(const Metrics& m, const Gauges& g) {
  std::string out;
  one(out, "connections", "gauge", "Open client connections (HTTP and WebSocket).", g.connections);
  one(out, "sessions", "gauge", "Live sessions held by this process.", g.sessions);
  one(out, "phones", "gauge", "Phones holding a slot in this process's sessions, present or away.", g.phones);
  one(out, "sockets_opened_total", "counter", "WebSockets opened (desktops and phones).", m.sockets_opened);
  one(out, "sessions_opened_total", "counter", "Sessions opened.", m.sessions_opened);
  one(out, "phones_welcomed_total", "counter", "Phones welcomed into a session (joins and rejoins).", m.phones_welcomed);
  one(out, "messages_forwarded_total", "counter", "Phone frames forwarded to a desktop.", m.messages_forwarded);
  one(out, "bytes_forwarded_total", "counter", "Bytes of phone frames forwarded to a desktop.", m.bytes_forwarded);
  one(out, "rate_limited_frames_total", "counter", "Frames dropped because their socket went over its rate.",
      m.rate_limited_frames);
  one(out, "floods_total", "counter", "Sockets closed for sending far over their rate.", m.floods);
  family(out, "refusals_total", "counter", "Sockets answered with an error, by its code.");
  for (const auto& [reason, n] : m.refusals)
    out.append("zestrel_relay_refusals_total{reason=\"").append(reason).append("\"} ").append(std::to_string(n)).append("\n");
  if (g.cluster) {
    const auto& c = *g.cluster;
    one(out, "engine_up", "gauge", "1 while the cluster engine answers.", c.engine_up ? 1 : 0);
    if (c.engine_rtt_seconds)
      one(out, "engine_round_trip_seconds", "gauge", "Round trip of the last heartbeat to the engine.",
          *c.engine_rtt_seconds);
    one(out, "engine_losses_total", "counter", "Times the engine connection was lost.", m.engine_losses);
    one(out, "cluster_instances", "gauge", "Live instances, as of the last heartbeat.", c.instances);
    one(out, "cluster_sessions", "gauge", "Live sessions of the whole cluster, as of the last heartbeat.", c.sessions);
    one(out, "takeovers_total", "counter", "Sessions taken over from an instance that was gone.", m.takeovers);
    one(out, "records_rejected_total", "counter", "Engine records ignored because they failed their check.",
        m.records_rejected);
    one(out, "payloads_forged_total", "counter",
        "Payloads from the engine dropped because they did not open (forged, altered, replayed, or for another start).",
        c.payloads_forged);
    one(out, "payloads_stale_total", "counter", "Payloads from the engine that arrived stale (their frames dropped).",
        c.payloads_stale);
    one(out, "publish_failures_total", "counter", "Payloads for another instance that could not be sent.",
        m.publish_failures);
  }
  return out;
}

std::optional<std::pair<std::string, std::uint16_t>> parse_listen(std::string_view s) {
  std::string_view host, port;
  if (!s.empty() && s.front() == '[') {
    auto close = s.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    host = s.substr(1, close - 1);
    port = s.substr(close + 2);
  } else {
    auto colon = s.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = s.substr(0, colon);
    port = s.substr(colon + 1);
  }
  unsigned p = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
  if (host.empty() || ec != std::errc() || end != port.data() + port.size() || p > 65535) return std::nullopt;
  boost::system::error_code bad;
  net::ip::make_address(std::string(host), bad);
  if (bad) return std::nullopt;
  return std::pair{std::string(host), static_cast<std::uint16_t>(p)};
}

MetricsServer::MetricsServer(net::io_context& io, std::function<std::string()> scrape)
    : io_(io), scrape_(std::move(scrape)), acceptor_(io), retry_(io) {}

bool MetricsServer::start(const std::string& host, std::uint16_t port, std::string& error) {
  boost::system::error_code ec;
  tcp::endpoint ep(net::ip::make_address(host, ec), port);
  if (!ec) acceptor_.open(ep.protocol(), ec);
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(ep, ec);
  if (!ec) acceptor_.listen(64, ec);
  if (ec) {
    error = "cannot listen for metrics on " + host + ":" + std::to_string(port) + ": " + ec.message();
    return false;
  }
  accept();
  return true;
}

std::string MetricsServer::bound_address() const {
  boost::system::error_code ec;
  auto ep = acceptor_.local_endpoint(ec);
  if (ec) return {};
  auto a = ep.address();
  return (a.is_v6() ? "[" + a.to_string() + "]" : a.to_string()) + ":" + std::to_string(ep.port());
}

void MetricsServer::stop() {
  boost::system::error_code ec;
  retry_.cancel();
  acceptor_.close(ec);
}

namespace {

// One scrape: read the request head (at most 8 KiB, within 5 s), answer, close.
struct Scrape : std::enable_shared_from_this<Scrape> {
  Scrape(tcp::socket s, const std::function<std::string()>& body)
      : sock(std::move(s)), timer(sock.get_executor()), buf(8192), scrape(body) {}
  tcp::socket sock;
  net::steady_timer timer;
  net::streambuf buf;
  const std::function<std::string()>& scrape;
  std::string reply;

  void run() {
    timer.expires_after(std::chrono::seconds(5));
    timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (!ec) {
        boost::system::error_code ignored;
        self->sock.close(ignored);
      }
    });
    net::async_read_until(sock, buf, "\r\n\r\n", [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
      if (ec) return self->done();
      std::string_view head(static_cast<const char*>(self->buf.data().data()), self->buf.size());
      const bool get = head.substr(0, 13) == "GET /metrics " || head.substr(0, 13) == "GET /metrics?";
      std::string body = get ? self->scrape() : std::string("not found\n");
      self->reply = std::string(get ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
                    "Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"
                    "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      net::async_write(self->sock, net::buffer(self->reply),
                       [self](const boost::system::error_code&, std::size_t) { self->done(); });
    });
  }
  void done() {
    boost::system::error_code ignored;
    timer.cancel();
    sock.shutdown(tcp::socket::shutdown_both, ignored);
    sock.close(ignored);
  }
};

}  // namespace

void MetricsServer::accept() {
  acceptor_.async_accept([this](const boost::system::error_code& ec, tcp::socket sock) {
    if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
    if (ec) {
      retry_.expires_after(std::chrono::milliseconds(100));
      retry_.async_wait([this](const boost::system::error_code& e) {
        if (!e) accept();
      });
      return;
    }
    std::make_shared<Scrape>(std::move(sock), scrape_)->run();
    accept();
  });
}

}  // namespace zestrel::relay
