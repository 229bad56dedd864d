#include "infra/device-core/link_state.h"

#include <chrono>

namespace zor::infra::device_core {

void set_unpaired(DeviceLinkState& state, std::string computer_id) {
  std::lock_guard lock(state.unpaired_mutex);
  state.unpaired = std::move(computer_id);
}

std::optional<std::string> take_unpaired(DeviceLinkState& state) {
  std::lock_guard lock(state.unpaired_mutex);
  return std::exchange(state.unpaired, std::nullopt);
}

std::string trim_base_address(std::string address) {
  while (!address.empty() && address.back() == '/') address.pop_back();
  return address;
}

Json extra_identity_fields(const std::optional<std::string>& machine_identifier) {
  Json fields = Json::object();
  fields["machine"] = machine_identifier ? Json(*machine_identifier) : Json(nullptr);
  return fields;
}

}  // namespace zor::infra::device_core
