#pragma once

// The agent's websocket streams: every stream not opened for the HTTP port.
// `agent_ws_session` runs the opening handshake (`agent_ws_accept`: the
// request head read here, the route record filled from its path, audio
// paths refused with a raw 423 while the person has paused Vorn, the
// subprotocol "events" or "binary" confirmed only when offered exactly),
// then the one session the path asks for: "/events" the events stream,
// "/audio/capture" listening to a source, "/audio/mic" and "/audio/speakers"
// speaking, any other path the screen stream.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include "infra/device-agent/screen/websocket.h"

namespace zor::infra::device_agent::shared {
struct AgentState;
}

namespace zor::infra::device_agent::screen {

struct AudioRoute {
  enum class Kind : std::uint8_t { capture, mic, speakers };
  Kind kind = Kind::capture;
  // For `capture`: the source named by the query's "from".
  std::optional<std::string> from;

  friend bool operator==(const AudioRoute&, const AudioRoute&) = default;
};

// Filled by the handshake; `paused` is the copy the session took before it.
struct RouteRecord {
  bool events = false;
  std::optional<AudioRoute> audio;
  bool paused = false;
};

inline constexpr std::string_view kPausedText = "the person has paused Vorn on this computer";
// The whole refusal on the wire: no header lines, no length.
inline constexpr std::string_view kPausedRefusal =
    "HTTP/1.1 423 Locked\r\n\r\nthe person has paused Vorn on this computer";

// Whether the comma-separated value has an item equal to `token` (letter
// case included) once white space is trimmed from its ends.
bool header_list_contains(std::string_view token, std::string_view value);

// The "from" of a capture request's query: pieces split at "&", each at
// its first "=" (none, or nothing after it: skipped), "+" and "%XX"
// decoded, invalid UTF-8 as U+FFFD, the first pair of a name kept.
std::optional<std::string> capture_from_query(std::string_view query);

// The route callback's decision for a request the checks let through.
struct RouteDecision {
  bool refused = false;
  std::optional<std::string> subprotocol;
};
using UpgradeRequest = boost::beast::http::request<boost::beast::http::empty_body>;
RouteDecision agent_route(const UpgradeRequest& request, RouteRecord& record);

// The opening handshake's checks: GET, HTTP/1.1 or later, Connection
// listing "upgrade" and Upgrade "websocket" (letter case ignored),
// Sec-WebSocket-Version "13" and a Sec-WebSocket-Key.
std::expected<void, std::string> check_upgrade_request(const UpgradeRequest& request);

// Reads the request head from the stream (at most 16 KiB), refuses without
// a byte a request that is no websocket upgrade of version 13 with a key,
// runs the route callback, and writes the refusal or the 101 response.
boost::asio::awaitable<std::expected<void, std::string>> agent_ws_accept(AgentWebSocket& ws, RouteRecord& record);

// The close message of the audio sessions: the reason cut to at most 123
// bytes at a character boundary.
boost::beast::websocket::close_reason close_message(std::uint16_t code, std::string_view reason);

// One stream, handshake to end: success or an error text, which the stream
// service logs after "vorn-agent: screen: ".
boost::asio::awaitable<std::expected<void, std::string>> agent_ws_session(std::unique_ptr<server::AgentStream> stream,
                                                                          std::shared_ptr<shared::AgentState> agent);

// The capture session on an accepted websocket.
boost::asio::awaitable<std::expected<void, std::string>> audio_capture_ws(AgentWebSocket& ws,
                                                                          std::shared_ptr<shared::AgentState> agent,
                                                                          std::optional<std::string> from);

}  // namespace zor::infra::device_agent::screen
