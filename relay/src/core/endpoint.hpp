#pragma once
// What the server reports about its WebSockets, and asks for /healthz. The hub answers it for a
// relay on its own; in cluster mode a ClusterHub stands in front of the hub.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/link.hpp"

namespace zestrel::relay {

struct ResumeRequest {
  std::string code, resume;
};

struct Health {
  int status = 200;
  std::string body;  // JSON
};

class Endpoint {
 public:
  virtual ~Endpoint() = default;
  // A desktop socket is open; `resume` holds the query of a resuming connection.
  virtual void desktop_open(Link& link, bool room, std::optional<ResumeRequest> resume) = 0;
  // A phone socket is open; it must join with its first frame.
  virtual void phone_open(Link& link) = 0;
  virtual void on_text(Link& link, std::string_view text) = 0;
  // The socket is gone (or is being closed by the server). May come twice for one link.
  virtual void on_closed(Link& link) = 0;
  // The link sent more frames than its rate allows.
  virtual void on_flood(Link& link) = 0;
  virtual Health health(std::size_t connections) const = 0;
  // The process is stopping: every socket is about to close.
  virtual void shutdown() = 0;
};

}  // namespace zestrel::relay
