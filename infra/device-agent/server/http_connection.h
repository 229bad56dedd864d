#pragma once

// The agent's HTTP/1 connection on one stream (internal to the stream entry
// and its tests; brings in Asio).

#include <memory>

#include <boost/asio/awaitable.hpp>

namespace zor::infra::device_agent::shared {
struct AgentState;
}

namespace zor::infra::device_agent::server {

class AgentStream;

// Serves HTTP/1.0 and HTTP/1.1 requests on the stream, one at a time, each
// through the shared state's router, until the stream or the peer ends it or
// a request ends the connection. Completes quietly, whatever the reason. Must
// run on a strand: the connection's own handlers are bound to the executor it
// runs on.
boost::asio::awaitable<void> agent_http_connection(std::unique_ptr<AgentStream> stream,
                                                   std::shared_ptr<shared::AgentState> shared);

}  // namespace zor::infra::device_agent::server
