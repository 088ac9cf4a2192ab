// The TLS transport of a WebSocket: asynchronous reads and writes on the TLS stream the HTTP
// upgrade came over. Each read is a turn of the connections' loop; one batch is written at a
// time, and frames queued meanwhile wait (where stale moves can still merge).
#include <boost/asio/write.hpp>
#include <array>

#include "net/connection.hpp"

namespace zestrel::relay {

namespace net = boost::asio;

namespace {

class TlsConn final : public Connection {
 public:
  TlsConn(Connections& loop, TlsStream stream, ConnTicket ticket)
      : Connection(loop, std::move(ticket)), stream_(std::move(stream)) {}

 private:
  std::shared_ptr<TlsConn> self() { return std::static_pointer_cast<TlsConn>(shared_from_this()); }

  void read_more() override {
    // A flooding socket is not read until its close frame is out.
    if (muted_ || dead() || reading_) return;
    reading_ = true;
    stream_.async_read_some(net::buffer(rx_), [self = self()](const boost::system::error_code& ec, std::size_t n) {
      self->reading_ = false;
      if (self->dead()) return;
      self->loop_.turn([&] {
        if (ec) {
          self->terminate();  // end of stream or an error
          return;
        }
        self->on_bytes(self->rx_.data(), n);
        self->read_more();
      });
    });
  }

  void write_out() override {
    if (dead() || writing_) return;
    if (!queued()) {
      drained();
      return;
    }
    fill_batch();
    // The batch leaves from a buffer of its own: nothing touches it until the write is done.
    sending_.swap(wbuf_);
    writing_ = true;
    net::async_write(stream_, net::buffer(sending_), [self = self()](const boost::system::error_code& ec, std::size_t) {
      self->writing_ = false;
      if (self->dead()) return;
      if (ec) {
        self->loop_.turn([&] { self->terminate(); });
        return;
      }
      self->sending_.clear();
      self->batch_sent();
      self->write_out();
    });
  }

  bool write_idle() const override { return !writing_; }

  void shut_send() override {
    boost::system::error_code ec;
    boost::beast::get_lowest_layer(stream_).socket().shutdown(net::ip::tcp::socket::shutdown_send, ec);
  }

  void close_transport() override {
    boost::system::error_code ec;
    boost::beast::get_lowest_layer(stream_).socket().close(ec);
  }

  TlsStream stream_;
  // Enough for the largest message a read should bring; a larger record takes several reads.
  std::array<char, 4096> rx_;
  std::string sending_;
  bool reading_ = false, writing_ = false;
};

}  // namespace

void Connections::adopt_tls(TlsStream stream, ConnTicket ticket, Role role, bool room,
                            std::optional<ResumeRequest> resume, std::string_view answer, std::string_view early) {
  boost::beast::get_lowest_layer(stream).expires_never();
  now_ = Clock::now();  // the new socket's idle time starts now, not at the last turn
  auto conn = std::make_shared<TlsConn>(*this, std::move(stream), std::move(ticket));
  add(conn);
  conn->open(role, room, std::move(resume), answer, early);
}

}  // namespace zestrel::relay
