#include "infra/device-agent/screen/front.h"

#include "infra/device-agent/shared/agent_state.h"

namespace zor::infra::device_agent::screen {

void agent_take_front(shared::AgentState& agent) {
  if (agent.unattended.load()) {
    return;
  }
  {
    std::lock_guard lock(agent.use_mutex);
    if (agent.use_state != shared::UseState::person) {
      return;
    }
    agent.use_state = shared::UseState::agent;
  }
  agent.use_sender.send(shared::kUseTaken);
}

bool agent_release_to_person(shared::AgentState& agent, std::uint8_t event) {
  if (agent.unattended.load()) {
    return false;
  }
  {
    std::lock_guard lock(agent.use_mutex);
    if (agent.use_state == shared::UseState::person) {
      return false;
    }
    agent.use_state = shared::UseState::person;
  }
  agent.use_sender.send(event);
  return true;
}

void agent_settle_handback(shared::AgentState&) {
  // Nothing of the foreground is held or saved yet, so nothing is left to
  // settle.
}

}  // namespace zor::infra::device_agent::screen
