#include "src/device/tunnel_config.h"

#include "infra/device-core/http_client.h"
#include "src/device/services.h"
#include "src/service/client.h"

namespace zor::app::device {

namespace core = infra::device_core;

TunnelInputs tunnel_inputs() {
  return TunnelInputs{service::app_base_url(), computer_name(), machine_identifier()};
}

std::shared_ptr<const core::TunnelConfig> build_tunnel_config(
    std::string computer_id, const DeviceKey& key, std::shared_ptr<infra::device_agent::shared::AgentState> agent,
    core::DeviceLinkState& link, const TunnelInputs& inputs) {
  auto config = std::make_shared<core::TunnelConfig>();
  config->base_address = core::trim_base_address(inputs.base_url);
  config->signer = make_device_signer(key);
  config->http = std::make_shared<core::HttpClient>();
  config->computer = std::move(computer_id);
  config->name = inputs.name;
  config->platform = "windows";
  config->version = link.version;
  config->services = std::make_shared<AgentDeviceServices>(std::move(agent), link.share);
  config->tunnel_up = link.tunnel_up;
  config->extra_identity = core::extra_identity_fields(inputs.machine_identifier);
  if (link.share) {
    config->sharing_watch = std::make_shared<core::WatchedSubscription<bool>>(link.share->sharing);
  }
  return config;
}

}  // namespace zor::app::device
