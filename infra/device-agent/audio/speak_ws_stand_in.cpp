#include "infra/device-agent/audio/speak_ws_stand_in.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "infra/device-agent/audio/audio_platform_stand_in.h"

namespace zor::infra::device_agent::audio {

boost::asio::awaitable<std::expected<void, std::string>> audio_speak_ws(screen::AgentWebSocket& ws,
                                                                        std::shared_ptr<shared::AgentState> agent,
                                                                        SpeakKind kind) {
  (void)kind;
  agent.reset();
  boost::beast::websocket::close_reason reason(boost::beast::websocket::close_code::internal_error);
  reason.reason.assign(kAudioNotBuilt.data(), kAudioNotBuilt.size());
  auto [ignored] = co_await ws.async_close(reason, boost::asio::as_tuple(boost::asio::use_awaitable));
  (void)ignored;
  co_return std::unexpected(std::string(kAudioNotBuilt));
}

}  // namespace zor::infra::device_agent::audio
