#pragma once
// Cluster mode: several relay instances behind one load balancer share sessions through the
// engine (ClusterEngine). A session lives on one instance, its home, where the hub runs it as in a
// single relay. A socket that lands on another instance is relayed: that instance forwards the
// socket's frames to the home, and the home's hub sees it as a RemoteLink whose frames travel
// back the same way. When a home dies, the first resume or rejoin of one of its sessions takes the
// session over from its shared state.
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cluster/cluster_engine.hpp"
#include "config.hpp"
#include "core/deadline.hpp"
#include "core/endpoint.hpp"
#include "core/link.hpp"
#include "core/rate_limit.hpp"
#include "core/registry.hpp"
#include "core/relay.hpp"
#include "core/secure_random.hpp"

namespace zestrel::relay {

class RemoteLink;

class ClusterHub final : public Endpoint, public SessionListener, public JoinLimiter {
 public:
  // `registry` is the hub's own (the sessions homed here). `hasher` is the hub's too: all
  // instances share its key, so a session's hashes mean the same everywhere.
  ClusterHub(boost::asio::io_context& io, const Config& cfg, Hub& hub, SessionRegistry& registry,
             ClusterEngine& engine, const SecretHasher& hasher);
  ~ClusterHub() override;
  void start();

  // Endpoint: what the server reports about its sockets.
  void desktop_open(Link& link, bool room, std::optional<ResumeRequest> resume) override;
  void phone_open(Link& link) override;
  void on_text(Link& link, std::string_view text) override;
  void on_closed(Link& link) override;
  void on_flood(Link& link) override;
  Health health(std::size_t connections) const override;
  void shutdown() override;

  // SessionListener: the hub changed or ended a session homed here.
  void changed(const Session& s) override;
  void ended(const Session& s, const EndedRecord& record) override;

  // JoinLimiter: code-only joins, counted across the cluster. The check runs before a join is
  // routed (on the phone's instance), so the hub's own check always passes.
  bool allowed(const std::string&) override { return true; }
  void charge(const std::string& key) override;

  // For RemoteLink: a frame for a socket on another instance.
  void to_peer(const std::string& peer, char op, std::uint64_t serial, std::string_view head,
               std::string_view body);
  void to_peer(const std::string& peer, char op, std::uint64_t serial, std::string_view head,
               std::string_view body, std::function<void(std::optional<long long>)> delivered);

 private:
  // A socket of this instance that waits for the engine, or is relayed to its session's home.
  enum class Via { desktop, phone };
  struct Route {
    Via via;
    std::string code;
    std::string opening;   // what the home needs to open the socket there
    std::string text;      // phone: the join frame
    bool room = false;
    ResumeRequest resume;  // desktop
    int attempt = 0;
    std::string record;    // the session's record (with its MAC) as last looked up
  };
  struct Routed {
    Link* link = nullptr;
    std::string home;      // empty while pending
    bool pending = true;
    Route route;
    std::chrono::steady_clock::time_point heard{};  // last sign of the home: routed there, or a message
  };
  struct Peer {
    std::unordered_map<std::uint64_t, std::unique_ptr<RemoteLink>> links;
    std::chrono::steady_clock::time_point heard{};  // its last message
  };

  void on_message(std::string_view payload, bool stale);
  void handle(std::string_view message, bool stale);
  struct Outbox;
  void flush(const std::string& peer, std::size_t lane);
  void send_out(Outbox& out);
  void from_socket_side(char op, std::string_view from, std::uint64_t serial, std::string_view rest,
                        std::string_view body);
  void from_home(char op, std::string_view from, std::uint64_t serial, std::string_view rest,
                 std::string_view body);

  void fresh_desktop(Link& link, bool room);
  // A fresh desktop's session on its way into the engine.
  struct Creation {
    std::uint64_t serial = 0;
    bool room = false;
    std::string owner;               // keyed hash of the desktop's address
    std::vector<std::string> codes;  // candidates
    std::size_t tried = 0;           // the candidate at hand
  };
  void reserve_code(std::shared_ptr<Creation> c);
  void created(const std::shared_ptr<Creation>& c, bool made, bool engine_away);
  void end_in_engine(const std::string& h, const std::string& home, const std::string& ended,
                     std::chrono::milliseconds memory, const std::string& owner);
  void unlist(const std::string& h, const std::string& owner);
  void phone_first(Link& link, std::string_view text);
  void route(std::uint64_t serial, Route r);
  void claim(std::uint64_t serial, Route r, const std::string& hcode, const std::string& home);
  void open_here(Link& link, const Route& r);
  void retry_later(std::uint64_t serial, Route r);
  Link* pending(std::uint64_t serial);
  void give_up(std::uint64_t serial);
  bool adopt(const std::string& code, std::string_view record);
  std::string signed_record(std::string_view kind, std::string_view h, std::string record) const;
  std::optional<std::string> checked_record(std::string_view kind, std::string_view h, std::string_view value) const;

  void manual_join(const std::string& client, bool take, ClusterEngine::Result done);
  std::string hcode(std::string_view code) const;
  std::string haddr(std::string_view key) const;
  const std::string& owner_of(const Session& s);
  std::string record_of(const Session& s);
  void update(const Session& s);
  void evict(const std::string& code);
  void refresh_all();
  void sweep();
  void forward(const Routed& r, char op, std::uint64_t serial, std::string_view body);

  boost::asio::io_context& io_;
  const Config& cfg_;
  Hub& hub_;
  SessionRegistry& registry_;
  ClusterEngine& engine_;
  const SecretHasher& hasher_;
  std::string me_;
  std::size_t pair_lane_;  // with lanes per pair of instances: this side's part of the choice
  std::chrono::milliseconds ttl_;
  Deadline refresh_, sweep_;
  std::unordered_map<std::uint64_t, Routed> routed_;       // by the link's serial
  std::unordered_map<std::string, Peer> peers_;            // sockets elsewhere of sessions here
  std::unordered_map<std::string, std::string> owners_;    // code -> keyed hash of the owner
  std::string scratch_;                                    // a message that needs its own publish
  // Messages waiting to leave for one instance.
  struct Outbox {
    std::string peer;
    std::size_t lane = 0;
    std::string buf;
    bool armed = false;  // a flush is posted
  };
  std::unordered_map<std::string, Outbox> outbox_;  // by "<peer>/<lane>"
  bool stopping_ = false;
};

}  // namespace zestrel::relay
