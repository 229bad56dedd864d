#include "infra/device-agent/screen/rfb_server_stand_in.h"

namespace zor::infra::device_agent::screen {

boost::asio::awaitable<std::expected<void, std::string>> rfb_server_stand_in(
    ViewerReaderStandIn& reader, audio::ByteChannel::Sender viewer, std::shared_ptr<shared::AgentState> agent) {
  (void)reader;
  viewer.reset();
  agent.reset();
  co_return std::unexpected(std::string(kRfbNotBuilt));
}

}  // namespace zor::infra::device_agent::screen
