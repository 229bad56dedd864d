#pragma once

// STAND-IN for the remote-framebuffer session until the RFB server
// (screen/rfb/server.h, `rfb::rfb_server` with its `ViewerReader` and viewer
// channel) replaces it: the screen session calls it with the same shape (the
// reader over the websocket, a sender of the viewer channel, the agent), and
// it fails at once with an error and sends nothing, so no viewer is told it
// sees the screen.

#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "infra/device-agent/audio/pump.h"
#include "infra/device-agent/screen/websocket.h"

namespace zor::infra::device_agent::shared {
struct AgentState;
}

namespace zor::infra::device_agent::screen {

inline constexpr std::string_view kRfbNotBuilt = "the remote framebuffer is not built yet";

struct ViewerReaderStandIn {
  std::string buffer;
  AgentWebSocket* ws = nullptr;
};

boost::asio::awaitable<std::expected<void, std::string>> rfb_server_stand_in(
    ViewerReaderStandIn& reader, audio::ByteChannel::Sender viewer, std::shared_ptr<shared::AgentState> agent);

}  // namespace zor::infra::device_agent::screen
