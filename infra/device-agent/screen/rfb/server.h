#pragma once

// One remote-framebuffer session (RFB 3.3, 3.7 and 3.8) over a websocket:
// the version handshake, the first frame (its size is the framebuffer's),
// security None and nothing else, ClientInit, ServerInit with the name
// "Vorn", then the viewer's messages. After ServerInit the session writes
// nothing itself: its frame thread sends every update and its input thread
// applies the viewer's input. When the viewer goes, the session closes
// both threads' channels, joins them off the runtime and completes with how
// it ended: success, or an error text.
//
// The session reads through a `ViewerReader` over the websocket's incoming
// half (any websocket: the screen session adapts its own to
// `ViewerIncoming`) and writes through the viewer channel, whose receiving
// end the websocket writer holds.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "infra/device-agent/screen/rfb/records.h"
#include "infra/device-agent/shared/agent_state.h"

namespace zor::infra::device_agent::screen::rfb {

// One message from the websocket: a binary message's payload, any other
// message (text, ping, pong: skipped), or the end (a close, an error, the
// stream's end).
struct ViewerMessage {
  enum class Kind : std::uint8_t { binary, other, end };
  Kind kind = Kind::end;
  std::string payload;
};

// The incoming half of the session's websocket.
class ViewerIncoming {
 public:
  virtual ~ViewerIncoming() = default;
  virtual boost::asio::awaitable<ViewerMessage> next() = 0;
};

// What the session reads from: the bytes received but not yet read, and the
// websocket. Owned by the screen session, lent for the session's life.
// The bytes not yet read are `buffer` from `start` on: a read moves `start`,
// and the bytes before it go only when more must be received, so a viewer
// packing many small messages into one large websocket message costs each
// read its own size, not the buffer's.
struct ViewerReader {
  explicit ViewerReader(ViewerIncoming& incoming_in) : incoming(&incoming_in) {}
  std::size_t held() const { return buffer.size() - start; }
  std::string buffer;
  std::size_t start = 0;
  ViewerIncoming* incoming;
};

// Exactly `n` bytes, or none once the websocket closes or ends first (what
// was buffered stays).
boost::asio::awaitable<std::optional<std::string>> viewer_read_exact(ViewerReader& reader, std::size_t n);

// A ClientCutText longer than this is read in pieces and dropped.
inline constexpr std::size_t kMaxCutTextBytes = std::size_t{1} << 20;

// The session. `viewer` is a sender of the viewer channel (the frame thread
// gets a copy of it); the agent's platform, clock and screen state are
// reached through `agent`. Runs on any executor of the async runtime; the
// first grab and the threads' joining run off it.
boost::asio::awaitable<std::expected<void, std::string>> rfb_server(ViewerReader& reader, ViewerSender viewer,
                                                                    std::shared_ptr<shared::AgentState> agent);

}  // namespace zor::infra::device_agent::screen::rfb
