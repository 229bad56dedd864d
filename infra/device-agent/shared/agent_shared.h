#pragma once

// The device agent's shared state: one per agent, reached through a shared
// handle. The device link's service holds one handle, every stream job gets
// its own, and every request takes a fresh one. What is here so far is what
// the stream entry and its HTTP connection use.

#include <memory>

#include "common/clock.h"

namespace zor::infra::device_agent::server {
class AgentRouter;
}

namespace zor::infra::device_agent::shared {

struct AgentShared {
  // Where each HTTP request goes.
  std::shared_ptr<server::AgentRouter> router;
  // Dates the answers (the Date header).
  const Clock* clock = &system_clock();
};

}  // namespace zor::infra::device_agent::shared
