#pragma once
// The network side: listening socket, optional TLS, HTTP routes and WebSocket sockets.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "config.hpp"
#include "core/link.hpp"
#include "core/endpoint.hpp"

namespace zestrel::relay {

// The rate-limit key of an address: IPv4 as is (also when mapped into IPv6), IPv6 by its /64.
std::string client_key_of(const boost::asio::ip::address& a);
// scheme://host[:port] in lower case, without a default port; empty when `url` is not http(s).
std::string origin_of(std::string_view url);
// An Origin as it is compared: http(s) ones as origin_of gives them, others (the desktop pages'
// own scheme) in lower case without a trailing slash.
std::string normal_origin(std::string_view origin);

class Server;
class Connections;

// Connection counts. Shared with every ticket, so a connection that outlives the server object
// (its last handler destroyed with the io_context) can still give its count back.
struct ConnCounters {
  std::size_t max_per_addr = 0;
  std::size_t total = 0;
  std::unordered_map<std::string, std::size_t> per_addr;
};

// Counts one connection against the totals and, once its client is known, its address.
class ConnTicket {
 public:
  ConnTicket() = default;
  ConnTicket(std::shared_ptr<ConnCounters> c, std::string key);
  ConnTicket(ConnTicket&& o) noexcept { *this = std::move(o); }
  ConnTicket& operator=(ConnTicket&& o) noexcept;
  ~ConnTicket() { release(); }
  // Counts the connection against `key` (after a trusted proxy named the client); false when
  // that address already has its maximum of connections.
  bool assign_key(std::string key);
  const std::string& key() const { return key_; }

 private:
  void release();
  std::shared_ptr<ConnCounters> counters_;
  std::string key_;
  bool keyed_ = false;
};

class Server {
 public:
  Server(boost::asio::io_context& io, Config& cfg, Endpoint& hub);
  ~Server();
  // Binds and listens; on failure gives the reason.
  bool start(std::string& error);
  // Stops accepting and closes every socket.
  void stop();
  unsigned short port() const { return port_; }
  std::string bound_address() const;

  // For the connection classes.
  const Config& config() const { return cfg_; }
  boost::asio::io_context& io() { return io_; }
  Endpoint& hub() { return hub_; }
  const std::string& phone_origin() const { return origin_; }
  // A desktop endpoint's request: no Origin (not a web page), or one of the allowed origins.
  bool desktop_origin_allowed(std::string_view origin_header) const;
  boost::asio::ssl::context* tls() { return tls_.get(); }
  Connections& sockets() { return *sockets_; }
  std::size_t connections() const { return counters_->total; }
  bool is_trusted_proxy(const boost::asio::ip::address& a) const;
  // A WebSocket is open: it counts as open for a shutdown and the hub takes it (a desktop
  // with its resume request, if any; a phone that must join).
  void open_link(Link& l, Role r, bool room, std::optional<ResumeRequest> resume);
  void link_finished(Link* l) { links_.erase(l); }
  std::uint64_t next_serial() { return ++serial_; }
  bool stopping() const { return stopping_; }
  // Runs `f` if the server stops before `forget_on_stop` is called with the id it gives.
  std::uint64_t on_stop(std::function<void()> f);
  void forget_on_stop(std::uint64_t id) { on_stop_.erase(id); }

 private:
  void do_accept();
  void on_accept(const boost::system::error_code& ec, boost::asio::ip::tcp::socket sock);

  boost::asio::io_context& io_;
  Config& cfg_;
  Endpoint& hub_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retry_;
  std::unique_ptr<boost::asio::ssl::context> tls_;
  std::unique_ptr<Connections> sockets_;
  std::vector<boost::asio::ip::address> proxies_;
  std::string origin_;
  std::vector<std::string> desktop_origins_;
  unsigned short port_ = 0;
  std::shared_ptr<ConnCounters> counters_ = std::make_shared<ConnCounters>();
  std::unordered_set<Link*> links_;
  std::unordered_map<std::uint64_t, std::function<void()>> on_stop_;
  std::uint64_t serial_ = 0;
  bool stopping_ = false;
};

}  // namespace zestrel::relay
