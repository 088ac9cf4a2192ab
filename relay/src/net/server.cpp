#include "net/server.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

#include "net/assets.hpp"
#include "net/connection.hpp"
#include "core/metrics.hpp"
#include "core/secure_random.hpp"
#include "net/ws_codec.hpp"

namespace zestrel::relay {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using beast::error_code;

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int h = hexval(s[i + 1]), l = hexval(s[i + 2]);
      if (h < 0 || l < 0) return std::nullopt;
      out.push_back(static_cast<char>(h * 16 + l));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The query of a desktop connection: nothing (fresh), or the resume request it carries.
// A query that names neither key is ignored; one that names either must carry both.
std::optional<ResumeRequest> desktop_query(std::string_view q) {
  std::optional<std::string> code, resume;
  bool any = false;
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view part = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
    auto eq = part.find('=');
    std::string_view k = part.substr(0, eq);
    std::string_view v = eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1);
    if (k == "code") {
      any = true;
      code = percent_decode(v);
    } else if (k == "resume") {
      any = true;
      resume = percent_decode(v);
    }
  }
  if (!any) return std::nullopt;
  return ResumeRequest{code.value_or(""), resume.value_or("")};
}

const Asset* find_asset(std::string_view path) {
  for (const auto& a : embedded_assets())
    if (a.path == path) return &a;
  return nullptr;
}

bool path_is_code_page(std::string_view p) {
  // /p/<code> or /p/<code>/<token>
  if (p.substr(0, 3) != "/p/") return false;
  p.remove_prefix(3);
  auto slash = p.find('/');
  if (slash == std::string_view::npos) return is_code(p);
  return is_code(p.substr(0, slash)) && is_secret_shape(p.substr(slash + 1));
}

void shutdown_stream(beast::tcp_stream& s) {
  error_code ec;
  s.socket().shutdown(tcp::socket::shutdown_send, ec);
}
void shutdown_stream(beast::ssl_stream<beast::tcp_stream>& s) {
  error_code ec;
  beast::get_lowest_layer(s).socket().shutdown(tcp::socket::shutdown_send, ec);
}

// ---- HTTP ------------------------------------------------------------------------------------

template <class Stream>
class HttpSession final : public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  HttpSession(Stream&& stream, ConnTicket ticket, Server& srv, tcp::endpoint peer)
      : stream_(std::move(stream)), ticket_(std::move(ticket)), srv_(srv), peer_(peer) {}

  void run() { do_read(); }

 private:
  void do_read() {
    if (srv_.stopping()) {
      shutdown_stream(stream_);
      return;
    }
    parser_.emplace();
    parser_->header_limit(8 * 1024);
    parser_->body_limit(1024);
    beast::get_lowest_layer(stream_).expires_after(srv_.config().http_timeout);
    // While it waits for a request, a shutdown may close it (it holds nothing).
    std::weak_ptr<HttpSession> weak = this->shared_from_this();
    waiting_ = srv_.on_stop([weak] {
      if (auto self = weak.lock()) beast::get_lowest_layer(self->stream_).close();
    });
    http::async_read(stream_, buf_, *parser_,
                     [self = this->shared_from_this()](error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(error_code ec) {
    srv_.forget_on_stop(waiting_);
    if (ec == http::error::body_limit || ec == http::error::header_limit) {
      // Too large: say so before closing (the rest of it is not read).
      http::request<http::string_body> head;
      if (ec == http::error::body_limit) head = parser_->release();
      respond(head, ec == http::error::body_limit ? http::status::payload_too_large
                                                  : http::status::request_header_fields_too_large,
              "text/plain; charset=utf-8", "too large\n", false);
      return;
    }
    if (ec) return;  // timed out, closed or malformed: drop the connection
    http::request<http::string_body> req = parser_->release();
    // HTTP/1.1 names exactly one Host; a request that does not is not served.
    if (req.version() >= 11 && req.count(http::field::host) != 1) {
      respond(req, http::status::bad_request, "text/plain; charset=utf-8", "bad request\n", false);
      return;
    }
    if (!keyed_) {
      keyed_ = true;
      if (srv_.is_trusted_proxy(peer_.address())) {
        // Only a configured proxy may name the client; take the address it appended last.
        std::string key = client_key_of(peer_.address());
        std::string_view xff = req["X-Forwarded-For"];
        if (!xff.empty()) {
          auto comma = xff.rfind(',');
          std::string_view last = trim(comma == std::string_view::npos ? xff : xff.substr(comma + 1));
          error_code aec;
          auto addr = net::ip::make_address(std::string(last), aec);
          if (!aec) key = client_key_of(addr);
        }
        if (!ticket_.assign_key(key)) {
          respond(req, http::status::service_unavailable, "text/plain; charset=utf-8", "busy\n", false);
          return;
        }
      }
    }
    if (websocket::is_upgrade(req)) {
      upgrade(std::move(req));
      return;
    }
    serve(req);
  }

  void upgrade(http::request<http::string_body> req) {
    std::string_view target = req.target();
    auto qpos = target.find('?');
    std::string_view path = target.substr(0, qpos);
    std::string_view query = qpos == std::string_view::npos ? std::string_view{} : target.substr(qpos + 1);
    Role r;
    bool is_room = false;
    std::optional<ResumeRequest> rq;
    if (path == "/ws/desktop" || path == "/ws/room/desktop") {
      // Any web page its visitor opens could otherwise hold desktop sessions from the visitor's
      // address (and use up that address's share); only the desktop pages' own origins pass.
      auto origin = req.find(http::field::origin);
      if (origin != req.end() && !srv_.desktop_origin_allowed(origin->value())) {
        respond(req, http::status::forbidden, "text/plain; charset=utf-8", "forbidden\n", false);
        return;
      }
      r = Role::desktop;
      is_room = path == "/ws/room/desktop";
      rq = desktop_query(query);
    } else if (path == "/ws/phone") {
      r = Role::phone;
      if (origin_of(req[http::field::origin]) != srv_.phone_origin() || srv_.phone_origin().empty()) {
        respond(req, http::status::forbidden, "text/plain; charset=utf-8", "forbidden\n", false);
        return;
      }
    } else {
      respond(req, http::status::not_found, "text/plain; charset=utf-8", "not found\n", false);
      return;
    }
    // The handshake is answered here; the socket then joins the connections.
    if (req[http::field::sec_websocket_version] != "13") {
      respond(req, http::status::upgrade_required, "text/plain; charset=utf-8", "websocket version 13 only\n", false,
              {{http::field::sec_websocket_version, "13"}});
      return;
    }
    std::string_view key = trim(req[http::field::sec_websocket_key]);
    if (req[http::field::host].empty() || !ws::valid_client_key(key)) {
      respond(req, http::status::bad_request, "text/plain; charset=utf-8", "bad websocket handshake\n", false);
      return;
    }
    const std::string answer =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " + ws::accept_key(key) + "\r\nServer: zestrel-relay\r\n\r\n";
    // Bytes the client sent after its request belong to the WebSocket.
    auto rest = buf_.data();
    const std::string early(static_cast<const char*>(rest.data()), rest.size());
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      tcp::socket sock = stream_.release_socket();
      error_code ec;
      int fd = sock.release(ec);
      if (ec) return;
      srv_.sockets().adopt_plain(fd, std::move(ticket_), r, is_room, std::move(rq), answer, early);
    } else {
      srv_.sockets().adopt_tls(std::move(stream_), std::move(ticket_), r, is_room, std::move(rq), answer, early);
    }
  }

  void serve(const http::request<http::string_body>& req) {
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      respond(req, http::status::method_not_allowed, "text/plain; charset=utf-8", "method not allowed\n", false);
      return;
    }
    std::string_view target = req.target();
    std::string_view path = target.substr(0, target.find('?'));
    if (path == "/healthz") {
      Health h = srv_.hub().health(srv_.connections());
      respond(req, static_cast<http::status>(h.status), "application/json", h.body, req.keep_alive());
      return;
    }
    const Asset* a = nullptr;
    if (path == "/")
      a = find_asset("join.html");
    else if (path_is_code_page(path))
      a = find_asset("phone.html");
    else if (path.size() > 1 && path.substr(0, 3) != "/p/")
      a = find_asset(path.substr(1));
    if (!a && path.substr(0, 3) == "/p/") {
      // A link that is not a valid phone link: the phone page itself says so, in its own words.
      if (const Asset* page = find_asset("phone.html")) {
        respond(req, http::status::not_found, page->content_type, page->body, req.keep_alive());
        return;
      }
    }
    if (!a) {
      respond(req, http::status::not_found, "text/plain; charset=utf-8", "not found\n", req.keep_alive());
      return;
    }
    respond(req, http::status::ok, a->content_type, a->body, req.keep_alive());
  }

  void respond(const http::request<http::string_body>& req, http::status status, std::string_view type,
               std::string_view body, bool keep_alive,
               std::initializer_list<std::pair<http::field, std::string_view>> extra = {}) {
    auto res = std::make_shared<http::response<http::string_body>>(status, req.version());
    for (const auto& [f, v] : extra) res->set(f, v);
    res->set(http::field::server, "zestrel-relay");
    res->set(http::field::content_type, type);
    res->set(http::field::cache_control, "no-cache");
    // The page's own URL carries the pairing token: never hand it on as a referrer.
    res->set("Referrer-Policy", "no-referrer");
    res->set("X-Content-Type-Options", "nosniff");
    res->keep_alive(keep_alive);
    if (req.method() == http::verb::head) {
      res->content_length(body.size());
    } else {
      res->body() = std::string(body);
      res->prepare_payload();
    }
    http::async_write(stream_, *res, [self = this->shared_from_this(), res, keep_alive](error_code ec, std::size_t) {
      if (ec) return;
      if (keep_alive && !self->srv_.stopping())
        self->do_read();
      else
        shutdown_stream(self->stream_);
    });
  }

  Stream stream_;
  beast::flat_buffer buf_;
  std::optional<http::request_parser<http::string_body>> parser_;
  ConnTicket ticket_;
  Server& srv_;
  tcp::endpoint peer_;
  std::uint64_t waiting_ = 0;
  bool keyed_ = false;
};

class TlsStart final : public std::enable_shared_from_this<TlsStart> {
 public:
  TlsStart(tcp::socket sock, net::ssl::context& ctx, ConnTicket ticket, Server& srv, tcp::endpoint peer)
      : stream_(beast::tcp_stream(std::move(sock)), ctx), ticket_(std::move(ticket)), srv_(srv), peer_(peer) {}
  void run() {
    beast::get_lowest_layer(stream_).expires_after(srv_.config().http_timeout);
    stream_.async_handshake(net::ssl::stream_base::server, [self = shared_from_this()](error_code ec) {
      if (ec) return;
      std::make_shared<HttpSession<beast::ssl_stream<beast::tcp_stream>>>(
          std::move(self->stream_), std::move(self->ticket_), self->srv_, self->peer_)
          ->run();
    });
  }

 private:
  beast::ssl_stream<beast::tcp_stream> stream_;
  ConnTicket ticket_;
  Server& srv_;
  tcp::endpoint peer_;
};

}  // namespace

// ---- helpers ---------------------------------------------------------------------------------

std::string client_key_of(const net::ip::address& a) {
  if (a.is_v6()) {
    auto v6 = a.to_v6();
    if (v6.is_v4_mapped()) return net::ip::make_address_v4(net::ip::v4_mapped, v6).to_string();
    auto bytes = v6.to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return net::ip::address_v6(bytes).to_string() + "/64";
  }
  return a.to_string();
}

std::string origin_of(std::string_view url) {
  std::string u = lower(trim(url));
  std::string scheme;
  if (u.rfind("https://", 0) == 0)
    scheme = "https";
  else if (u.rfind("http://", 0) == 0)
    scheme = "http";
  else
    return {};
  std::string rest = u.substr(scheme.size() + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.empty()) return {};
  std::string def = scheme == "https" ? ":443" : ":80";
  if (rest.size() > def.size() && rest.compare(rest.size() - def.size(), def.size(), def) == 0)
    rest.resize(rest.size() - def.size());
  return scheme + "://" + rest;
}

std::string normal_origin(std::string_view origin) {
  std::string o = origin_of(origin);
  if (!o.empty()) return o;
  o = lower(trim(origin));
  while (!o.empty() && o.back() == '/') o.pop_back();
  return o;
}

// ---- ConnTicket ------------------------------------------------------------------------------

ConnTicket::ConnTicket(std::shared_ptr<ConnCounters> c, std::string key) : counters_(std::move(c)) {
  ++counters_->total;
  if (!key.empty()) {
    key_ = std::move(key);
    keyed_ = true;
    ++counters_->per_addr[key_];
  }
}

ConnTicket& ConnTicket::operator=(ConnTicket&& o) noexcept {
  if (this != &o) {
    release();
    counters_ = std::move(o.counters_);
    key_ = std::move(o.key_);
    keyed_ = std::exchange(o.keyed_, false);
  }
  return *this;
}

bool ConnTicket::assign_key(std::string key) {
  if (!counters_ || keyed_) return true;
  auto it = counters_->per_addr.find(key);
  if (it != counters_->per_addr.end() && it->second >= counters_->max_per_addr) {
    key_ = std::move(key);  // still the client's key, for the limits that follow
    return false;
  }
  ++counters_->per_addr[key];
  key_ = std::move(key);
  keyed_ = true;
  return true;
}

void ConnTicket::release() {
  if (!counters_) return;
  --counters_->total;
  if (keyed_) {
    auto it = counters_->per_addr.find(key_);
    if (it != counters_->per_addr.end() && --it->second == 0) counters_->per_addr.erase(it);
  }
  counters_.reset();
  keyed_ = false;
}

// ---- Server ----------------------------------------------------------------------------------

Server::Server(net::io_context& io, Config& cfg, Endpoint& hub)
    : io_(io), cfg_(cfg), hub_(hub), acceptor_(io), retry_(io) {
  counters_->max_per_addr = cfg.max_conns_per_addr;
}

Server::~Server() = default;

bool Server::desktop_origin_allowed(std::string_view origin_header) const {
  const std::string o = normal_origin(origin_header);
  if (o.empty()) return false;
  return std::find(desktop_origins_.begin(), desktop_origins_.end(), o) != desktop_origins_.end();
}

bool Server::is_trusted_proxy(const net::ip::address& a) const {
  return std::find(proxies_.begin(), proxies_.end(), a) != proxies_.end();
}

std::string Server::bound_address() const {
  error_code ec;
  auto ep = acceptor_.local_endpoint(ec);
  if (ec) return {};
  std::string host = ep.address().to_string();
  if (ep.address().is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(ep.port());
}

namespace {

// "cannot load the TLS key FILE: reason": the file system's reason when the file cannot be read,
// else OpenSSL's (not PEM, or a key that does not belong to the certificate).
std::string tls_file_error(const char* what, const std::string& path, const error_code& ec) {
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fclose(f);
    return std::string("cannot load the TLS ") + what + " " + path + ": " + ec.message();
  }
  return std::string("cannot read the TLS ") + what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

bool Server::start(std::string& error) {
  error_code ec;
  for (const auto& p : cfg_.trusted_proxies) {
    auto a = net::ip::make_address(p, ec);
    if (ec) {
      error = "bad --trusted-proxy address";
      return false;
    }
    proxies_.push_back(a);
  }
  for (const auto& o : cfg_.desktop_origins) {
    std::string n = normal_origin(o);
    if (n.empty() || n == "null" || n.find("://") == std::string::npos) {
      error = "bad --desktop-origin (scheme://host[:port])";
      return false;
    }
    desktop_origins_.push_back(std::move(n));
  }
  if (!cfg_.tls_cert.empty()) {
    tls_ = std::make_unique<net::ssl::context>(net::ssl::context::tls_server);
    tls_->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                      net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                      net::ssl::context::no_tlsv1_1 | net::ssl::context::single_dh_use);
    tls_->use_certificate_chain_file(cfg_.tls_cert, ec);
    if (ec) {
      error = tls_file_error("certificate", cfg_.tls_cert, ec);
      return false;
    }
    tls_->use_private_key_file(cfg_.tls_key, net::ssl::context::pem, ec);
    if (ec) {
      error = tls_file_error("key", cfg_.tls_key, ec);
      return false;
    }
  }
  auto addr = net::ip::make_address(cfg_.listen, ec);
  if (ec) {
    error = "bad --listen address";
    return false;
  }
  tcp::endpoint ep(addr, cfg_.port);
  acceptor_.open(ep.protocol(), ec);
  if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(ep, ec);
  if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    error = "cannot listen on " + cfg_.listen + ":" + std::to_string(cfg_.port) + ": " + ec.message();
    return false;
  }
  port_ = acceptor_.local_endpoint().port();
  if (cfg_.public_base.empty()) {
    std::string host = addr.to_string();
    if (addr.is_v6()) host = "[" + host + "]";
    cfg_.public_base = std::string(tls_ ? "https" : "http") + "://" + host + ":" + std::to_string(port_);
  }
  while (!cfg_.public_base.empty() && cfg_.public_base.back() == '/') cfg_.public_base.pop_back();
  origin_ = origin_of(cfg_.public_base);
  if (origin_.empty()) {
    error = "--public-base must be an http or https URL";
    return false;
  }
  sockets_ = std::make_unique<Connections>(io_, *this);
  if (!sockets_->start(error)) return false;
  do_accept();
  return true;
}

void Server::do_accept() {
  acceptor_.async_accept([this](error_code ec, tcp::socket sock) { on_accept(ec, std::move(sock)); });
}

void Server::on_accept(const error_code& ec, tcp::socket sock) {
  if (stopping_ || !acceptor_.is_open()) return;
  if (ec) {
    // Out of descriptors or similar: wait a little instead of spinning.
    retry_.expires_after(std::chrono::milliseconds(50));
    retry_.async_wait([this](error_code e) {
      if (!e) do_accept();
    });
    return;
  }
  do_accept();
  error_code e;
  auto peer = sock.remote_endpoint(e);
  if (e) return;
  sock.set_option(tcp::no_delay(true), e);
  bool proxy = is_trusted_proxy(peer.address());
  std::string key = proxy ? std::string() : client_key_of(peer.address());
  if (counters_->total >= cfg_.max_conns) return;  // the socket closes as it goes out of scope
  if (!proxy) {
    auto it = counters_->per_addr.find(key);
    if (it != counters_->per_addr.end() && it->second >= cfg_.max_conns_per_addr) return;
  }
  ConnTicket ticket(counters_, std::move(key));
  if (tls_) {
    std::make_shared<TlsStart>(std::move(sock), *tls_, std::move(ticket), *this, peer)->run();
  } else {
    std::make_shared<HttpSession<beast::tcp_stream>>(beast::tcp_stream(std::move(sock)), std::move(ticket),
                                                     *this, peer)
        ->run();
  }
}

void Server::open_link(Link& l, Role r, bool room, std::optional<ResumeRequest> resume) {
  links_.insert(&l);
  ++metrics().sockets_opened;
  if (r == Role::desktop)
    hub_.desktop_open(l, room, std::move(resume));
  else
    hub_.phone_open(l);
}

std::uint64_t Server::on_stop(std::function<void()> f) {
  const std::uint64_t id = ++serial_;
  on_stop_.emplace(id, std::move(f));
  return id;
}

void Server::stop() {
  stopping_ = true;
  error_code ec;
  acceptor_.close(ec);
  retry_.cancel();
  // HTTP connections that wait for a request (idle keep-alive ones) close at once.
  auto waiting = std::move(on_stop_);
  on_stop_.clear();
  for (auto& [id, f] : waiting) f();
  hub_.shutdown();
  // Links not in a session (phones that have not joined yet, refused ones) close too.
  std::vector<Link*> open(links_.begin(), links_.end());
  for (Link* l : open) {
    l->session = nullptr;
    l->close(nullptr, {});
  }
}

}  // namespace zestrel::relay
