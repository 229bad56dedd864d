#pragma once

// The agent's HTTP/1 connection on one stream (internal to the stream entry
// and its tests; brings in Asio).

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "infra/device-agent/server/connection_limits.h"

namespace zor::infra::device_agent::shared {
struct AgentState;
}

namespace zor::infra::device_agent::server {

class AgentStream;

// Serves HTTP/1.0 and HTTP/1.1 requests on the stream, one at a time, each
// through the shared state's router, until the stream or the peer ends it or
// a request ends the connection. Completes quietly, whatever the reason. Must
// run on a strand: the connection's own handlers are bound to the executor it
// runs on. With `limits`, the connection is closed, without an answer, when
// the peer keeps it waiting past them (see `ConnectionLimits`); a request
// that the router works on, or an answer the peer takes, is never cut.
boost::asio::awaitable<void> agent_http_connection(std::unique_ptr<AgentStream> stream,
                                                   std::shared_ptr<shared::AgentState> shared,
                                                   std::optional<ConnectionLimits> limits = std::nullopt);

}  // namespace zor::infra::device_agent::server
