#pragma once

// The job that serves one stream of the device agent. The device link opens a
// stream through the tunnel for each connection the service's agent makes,
// names the port it was opened for, and hands over the agent's end. Port 4000
// is the agent's HTTP/1 service; every other port (the link offers 6080) goes
// to the screen, events and audio websocket session.

#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace zor::infra::device_agent::shared {
struct AgentState;
}

namespace zor::infra::device_agent::server {

class AgentStream;

inline constexpr std::uint16_t kAgentHttpPort = 4000;

// Starts the job for that port on a strand of the stream's executor and
// returns at once. The job never fails: it serves the stream to its end, then
// releases the stream (which closes it towards the device link) and its
// handle to the shared state. Destroying the executor's context drops the job
// wherever it is, with no answer and no log line.
void serve_agent_stream(std::uint16_t port, std::unique_ptr<AgentStream> stream,
                        std::shared_ptr<shared::AgentState> shared);

// The job itself, for a caller that serves the stream in its own task and
// waits for its end.
boost::asio::awaitable<void> agent_stream_job(std::uint16_t port, std::unique_ptr<AgentStream> stream,
                                              std::shared_ptr<shared::AgentState> shared);

}  // namespace zor::infra::device_agent::server
