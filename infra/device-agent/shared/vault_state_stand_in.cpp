#include "infra/device-agent/shared/vault_state_stand_in.h"

#include <mutex>

#include "infra/device-agent/shared/agent_state.h"

namespace zor::infra::device_agent::shared {

bool vault_values_held(AgentState& agent) {
  const Clock::Steady now = agent.clock->now();
  std::lock_guard lock(agent.vault_hold.mutex);
  return vault_hold_active(agent.vault_hold.entries, now);
}

std::string vault_mask_bytes(AgentState& agent, std::string_view bytes) {
  std::lock_guard lock(agent.vault_hold.mutex);
  return vault_redact_bytes(agent.vault_hold.entries, bytes);
}

}  // namespace zor::infra::device_agent::shared
