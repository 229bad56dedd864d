#include "infra/device-agent/shared/agent_state.h"

#include <utility>

namespace zor::infra::device_agent::shared {

AgentState::~AgentState() {
  // The hold channel's subscribers (the hand-back listener) learn that the
  // agent is gone.
  use_sender.close();
  // A watchdog that held the last reference ends the agent on its own
  // thread; it counts itself out before it lets go (screen/front.cpp).
  FrontWatch& watch = *front_watch;
  std::unique_lock lock(watch.mutex);
  watch.stop.request_stop();
  watch.changed.notify_all();
  watch.changed.wait(lock, [&] { return watch.running == 0; });
}

OwnerLimits owner_limits_snapshot(const AgentState& agent) {
  std::shared_lock lock(agent.limits_mutex);
  return agent.limits;
}

void set_owner_limits(AgentState& agent, OwnerLimits limits) {
  std::unique_lock lock(agent.limits_mutex);
  agent.limits = std::move(limits);
}

void agent_set_service_host(AgentState& agent, std::optional<std::string> host) {
  StorageHost slot;
  if (host) slot = StorageHost{.kind = StorageHost::Kind::one, .host = std::move(*host)};
  agent_set_storage_host(agent, std::move(slot));
}

void agent_set_storage_host(AgentState& agent, StorageHost host) {
  StorageHost old;
  {
    std::unique_lock lock(agent.storage_host_mutex);
    old = std::exchange(agent.storage_host, std::move(host));
  }
}

StorageHost agent_storage_host(const AgentState& agent) {
  std::shared_lock lock(agent.storage_host_mutex);
  return agent.storage_host;
}

UseState agent_use_state(const AgentState& agent) {
  std::lock_guard lock(agent.use_mutex);
  return agent.use_state;
}

void agent_busy_begin(AgentState& agent) {
  std::lock_guard lock(agent.busy_mutex);
  ++agent.busy_count;
}

void agent_busy_end(AgentState& agent) {
  const Clock::Steady now = agent.clock->now();
  std::lock_guard lock(agent.busy_mutex);
  if (agent.busy_count > 0) {
    --agent.busy_count;
  }
  agent.last_busy_end = now;
}

std::uint64_t agent_busy_count(const AgentState& agent) {
  std::lock_guard lock(agent.busy_mutex);
  return agent.busy_count;
}

void agent_note_target_window(AgentState& agent, std::optional<platform::WindowRecord> window) {
  const Clock::Steady now = agent.clock->now();
  std::lock_guard lock(agent.target_mutex);
  agent.last_target_window = std::move(window);
  agent.target_noted_at = now;
}

std::optional<platform::WindowRecord> agent_last_target_window(const AgentState& agent) {
  std::lock_guard lock(agent.target_mutex);
  return agent.last_target_window;
}

}  // namespace zor::infra::device_agent::shared
