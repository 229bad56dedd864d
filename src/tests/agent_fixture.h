#pragma once

// A device agent's state over the fake desktop, for the link's tests.

#include <memory>

#include "infra/device-agent/server/agent_router.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/tests/fake_desktop_platform.h"

namespace zor::app::testing_support {

inline std::shared_ptr<infra::device_agent::shared::AgentState> agent_state() {
  auto state = std::make_shared<infra::device_agent::shared::AgentState>();
  state->router = std::make_shared<infra::device_agent::server::AgentRequestRouter>();
  state->platform = std::make_shared<infra::device_agent::testing_support::FakeDesktopPlatform>();
  return state;
}

}  // namespace zor::app::testing_support
