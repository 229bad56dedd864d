#include "infra/device-agent/screen/session.h"

#include "infra/device-agent/server/stream.h"
#include "infra/device-agent/shared/agent_state.h"

namespace zor::infra::device_agent::screen {

boost::asio::awaitable<std::expected<void, std::string>> screen_events_session(
    std::unique_ptr<server::AgentStream> stream, std::shared_ptr<shared::AgentState> shared) {
  // Nothing is served yet: the stream closes when it goes out of scope.
  stream.reset();
  shared.reset();
  co_return std::unexpected(std::string("the screen, events and audio sessions are not served on this computer yet"));
}

}  // namespace zor::infra::device_agent::screen
