#pragma once

// A tunnel supervisor's configuration, built once before its first connect
// attempt and lent to every connect request, hub session and stream task it
// runs. Building takes the computer id, the device key, the device agent and
// the link state; it computes the machine identifier if nobody has yet and
// reads the service's base address and the computer's name once.

#include <memory>
#include <optional>
#include <string>

#include "infra/device-core/link_state.h"
#include "src/device/identity.h"

namespace zor::infra::device_agent::shared {
struct AgentState;
}

namespace zor::app::device {

// What the configuration reads of this computer, taken once.
struct TunnelInputs {
  std::string base_url;
  std::string name;
  std::optional<std::string> machine_identifier;
};

// The process's own: `app_base_url`, `computer_name`, `machine_identifier`.
TunnelInputs tunnel_inputs();

// Cannot fail: the device key is already there.
std::shared_ptr<const infra::device_core::TunnelConfig> build_tunnel_config(
    std::string computer_id, const DeviceKey& key, std::shared_ptr<infra::device_agent::shared::AgentState> agent,
    infra::device_core::DeviceLinkState& link, const TunnelInputs& inputs = tunnel_inputs());

}  // namespace zor::app::device
