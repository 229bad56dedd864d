#pragma once

// The device services of this computer: port 4000 (the device agent's HTTP
// service) and 6080 (its screen service) served over the link's pipes, the
// storage host of each connect answer handed to the agent, and dials through
// the internet-sharing relay. Holds the agent's state and the share, nothing
// else; the futures it returns hold their own references, so they may
// outlive it.

#include <memory>

#include "infra/device-core/device_services.h"
#include "infra/device-core/link_state.h"

namespace zor::infra::device_agent::shared {
struct AgentState;
}

namespace zor::app::device {

inline constexpr std::uint16_t kAgentHttpPort = 4000;
inline constexpr std::uint16_t kAgentScreenPort = 6080;

class AgentDeviceServices final : public infra::device_core::DeviceServices {
 public:
  AgentDeviceServices(std::shared_ptr<infra::device_agent::shared::AgentState> agent,
                      std::shared_ptr<infra::device_core::InternetShare> share)
      : agent_(std::move(agent)), share_(std::move(share)) {}

  std::vector<std::uint16_t> ports() override;
  boost::asio::awaitable<void> open(std::uint16_t port, infra::device_core::PipeEndPtr end) override;
  void connected(const infra::device_core::Connection& answer) override;
  boost::asio::awaitable<std::expected<infra::device_core::PipeEndPtr, std::string>> dial(
      std::string host, std::uint16_t port) override;

 private:
  std::shared_ptr<infra::device_agent::shared::AgentState> agent_;
  std::shared_ptr<infra::device_core::InternetShare> share_;
};

}  // namespace zor::app::device
