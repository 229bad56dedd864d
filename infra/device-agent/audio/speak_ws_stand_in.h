#pragma once

// STAND-IN for the speaking sessions ("/audio/mic", "/audio/speakers")
// until the audio websockets module (audio/speak_ws.h) replaces it: it
// closes the websocket with 1011 and "audio is not built yet" and fails
// with that text, so nothing is taken for spoken.

#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "infra/device-agent/screen/websocket.h"

namespace zor::infra::device_agent::shared {
struct AgentState;
}

namespace zor::infra::device_agent::audio {

enum class SpeakKind : std::uint8_t { mic, speakers };

boost::asio::awaitable<std::expected<void, std::string>> audio_speak_ws(screen::AgentWebSocket& ws,
                                                                        std::shared_ptr<shared::AgentState> agent,
                                                                        SpeakKind kind);

}  // namespace zor::infra::device_agent::audio
