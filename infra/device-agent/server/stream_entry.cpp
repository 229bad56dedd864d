#include "infra/device-agent/server/stream_entry.h"

#include <exception>
#include <expected>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "infra/device-agent/screen/ws_session.h"
#include "infra/device-agent/server/http_connection.h"
#include "infra/device-agent/server/stream.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/shared/console.h"

namespace zor::infra::device_agent::server {

namespace asio = boost::asio;


asio::awaitable<void> agent_stream_job(std::uint16_t port, std::unique_ptr<AgentStream> stream,
                                       std::shared_ptr<shared::AgentState> shared) {
  if (port == kAgentHttpPort) {
    co_await agent_http_connection(std::move(stream), std::move(shared));
    co_return;
  }
  // Every other port is the websocket side, whatever its number: a stream is
  // never refused for its port. The job keeps its own handle until its end.
  const std::expected<void, std::string> outcome = co_await screen::agent_ws_session(std::move(stream), shared);
  if (!outcome) {
    shared::agent_console_line("vorn-agent: screen: " + outcome.error());
  }
}

void serve_agent_stream(std::uint16_t port, std::unique_ptr<AgentStream> stream,
                        std::shared_ptr<shared::AgentState> shared) {
  const auto strand = asio::make_strand(stream->get_executor());
  // The job reports nothing; an exception that escapes it ends it like any
  // other end of the stream.
  asio::co_spawn(strand, agent_stream_job(port, std::move(stream), std::move(shared)), [](const std::exception_ptr&) {});
}

}  // namespace zor::infra::device_agent::server
