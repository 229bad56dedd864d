#pragma once

// The websocket the agent's stream sessions run on: Beast's, in the server
// role, over the session's stream (which the session owns). Its limits are
// set once, explicitly: messages up to 64 MiB, a write buffer of 128 KiB
// (every send is awaited, so nothing queues behind it), unmasked client
// frames refused (Beast's server role always refuses them).
//
// This header brings in Beast: include it only where sessions are served.

#include <chrono>
#include <cstddef>

#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/asio/post.hpp>

#include "infra/device-agent/server/stream.h"

namespace zor::infra::device_agent::server {

// Ending the connection under the websocket: this side stops sending and
// the stream closes. Found by Beast through argument lookup.
inline void teardown(boost::beast::role_type, AgentStream& stream, boost::system::error_code& ec) {
  stream.shutdown_send();
  stream.close();
  ec = {};
}

// What Beast calls to end the connection when a websocket timeout fires.
inline void beast_close_socket(AgentStream& stream) { stream.close(); }

template <class TeardownHandler>
void async_teardown(boost::beast::role_type, AgentStream& stream, TeardownHandler&& handler) {
  stream.shutdown_send();
  stream.close();
  boost::asio::post(stream.get_executor(),
                    [handler = std::forward<TeardownHandler>(handler)]() mutable { handler(boost::system::error_code{}); });
}

}  // namespace zor::infra::device_agent::server

namespace zor::infra::device_agent::screen {

using AgentWebSocket = boost::beast::websocket::stream<server::AgentStream&>;

inline constexpr std::size_t kWebSocketMessageMax = 64u * 1024u * 1024u;
inline constexpr std::size_t kWebSocketFrameMax = 16u * 1024u * 1024u;
inline constexpr std::size_t kWebSocketWriteBuffer = 128u * 1024u;

inline void set_agent_websocket_limits(AgentWebSocket& ws) {
  // A closing handshake the peer never answers ends after 30 s; an open
  // stream has no idle limit of its own.
  boost::beast::websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = std::chrono::seconds(30);
  timeouts.idle_timeout = boost::beast::websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  ws.set_option(timeouts);
  ws.read_message_max(kWebSocketMessageMax);
  ws.write_buffer_bytes(kWebSocketWriteBuffer);
  ws.auto_fragment(false);
}

}  // namespace zor::infra::device_agent::screen
