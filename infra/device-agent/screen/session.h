#pragma once

// The screen, events and audio websocket session that serves every agent
// stream not opened for the HTTP port. It does its own websocket handshake on
// the raw stream. Until that session is built, the stand-in here ends every
// such stream with an error, which the stream job reports.

#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace zor::infra::device_agent::server {
class AgentStream;
}
namespace zor::infra::device_agent::shared {
struct AgentState;
}

namespace zor::infra::device_agent::screen {

boost::asio::awaitable<std::expected<void, std::string>> screen_events_session(
    std::unique_ptr<server::AgentStream> stream, std::shared_ptr<shared::AgentState> shared);

}  // namespace zor::infra::device_agent::screen
