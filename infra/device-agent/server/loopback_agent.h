#pragma once

// The device agent served on this host's loopback interface: the agent's
// state over a desktop, its router behind the bearer-token gate, and the
// listener; driver tools go through the process's driver bridge, whose
// embedded runtime works on the process's desktop. The program's main job
// and the peer tests' harness both start it this way.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "infra/device-agent/server/loopback_listener.h"
#include "infra/device-agent/shared/limits.h"

namespace zor::platform {
class Platform;
}

namespace zor::infra::device_agent::shared {
class PathHost;
}

namespace zor::infra::device_agent::server {

struct LoopbackAgent {
  std::shared_ptr<shared::AgentState> agent;
  std::unique_ptr<LoopbackListener> listener;
  // The stream listener (screen, events and audio websockets behind the
  // same token), when one was asked for.
  std::unique_ptr<LoopbackListener> streams;
  // The bearer token every request must carry.
  std::string token;

  // Stops the listener, then waits for the requests still running.
  void stop();
};

struct LoopbackAgentOptions {
  LoopbackOptions listener;
  // Where the bearer token's bits come from.
  RandomBytes random = system_random_bytes;
  // The clock of the agent and of the listener's limits; must outlive the
  // agent.
  const Clock* clock = &system_clock();
  // The owner's limits to start with (none: the agent's defaults).
  std::optional<shared::OwnerLimits> limits;
  // The agent's file access and environment, its home folder and
  // VORN_UNATTENDED ("1": the agent runs unattended) read from it;
  // none: this process's own. Must outlive the agent.
  const shared::PathHost* paths = nullptr;
  // Also serve the agent's streams on 127.0.0.1 at this port (0: one the
  // system picks); none: no stream listener.
  std::optional<std::uint16_t> streams_port;
  // The agent's paused flag from its first request on.
  bool paused = false;
  // Unattended mode as the application decided it (the computer is then
  // the agent's from the start); none: VORN_UNATTENDED of `paths` is "1".
  std::optional<bool> unattended;
};

// `desktop` must outlive the agent. Fails, without listening, when the token
// cannot be made or the port cannot be bound.
std::expected<LoopbackAgent, std::string> start_loopback_agent(zor::platform::Platform& desktop, std::uint16_t port,
                                                               LoopbackAgentOptions options = {});

}  // namespace zor::infra::device_agent::server
