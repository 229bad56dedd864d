#include "infra/device-agent/server/loopback_agent.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "driver/core/recording/hook_cells.h"

#include "infra/device-agent/audio/devices.h"
#include "infra/device-agent/platform/windows_platform.h"
#include "infra/device-agent/server/agent_router.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/shared/vault_state.h"
#include "infra/device-agent/shared/web_page.h"
#include "platform/platform.h"

namespace zor::infra::device_agent::server {

namespace {

// The agent whose vault the driver's recordings answer to: the one started
// last in this process.
std::mutex guarding_mutex;
std::weak_ptr<shared::AgentState> guarding_agent;

std::shared_ptr<shared::AgentState> recording_guard_agent() {
  std::lock_guard lock(guarding_mutex);
  return guarding_agent.lock();
}

// Hands the driver's recorder the vault's word on what a turn may keep
// (once per process; it asks the agent of the moment).
void guard_recordings_by_vault(const std::shared_ptr<shared::AgentState>& agent) {
  {
    std::lock_guard lock(guarding_mutex);
    guarding_agent = agent;
  }
  driver::core::recording::recording_hook_cells().secret_guard.install(
      std::make_shared<const driver::core::recording::RecordingSecretGuard>(
          driver::core::recording::RecordingSecretGuard{
              .on_screen =
                  [] {
                    const auto held = recording_guard_agent();
                    return held && shared::vault_on_screen(held->vault, *held->clock);
                  },
              .mask =
                  [](std::string_view text) {
                    const auto held = recording_guard_agent();
                    if (!held) return std::string(text);
                    std::lock_guard lock(held->vault.lock);
                    return shared::vault_mask_text(held->vault.state, text);
                  },
          }));
}

}  // namespace

void LoopbackAgent::stop() {
  if (streams) {
    streams->stop();
  }
  if (listener) {
    listener->stop();
  }
  if (agent) {
    // Dropping the router waits for the work of the requests that run.
    agent->router.reset();
  }
}

std::expected<LoopbackAgent, std::string> start_loopback_agent(zor::platform::Platform& desktop, std::uint16_t port,
                                                               LoopbackAgentOptions options) {
  auto token = make_bearer_token(options.random);
  if (!token) {
    return std::unexpected(std::move(token.error()));
  }
  LoopbackAgent served;
  served.token = std::move(*token);
  served.agent = std::make_shared<shared::AgentState>();
  served.agent->clock = options.clock;
  auto windows = std::make_shared<platform::WindowsPlatform>(desktop);
  served.agent->platform = windows;
  // The sound shares the desktop object's name cache; the agent lets go of
  // its sound before its desktop object.
  audio::set_agent_audio(*served.agent, std::make_shared<audio::WindowsAudio>(desktop, windows->display_names()));
  served.agent->desktop = &desktop;
  served.agent->random = &desktop.random();
  served.agent->vault.state = shared::vault_state_new(desktop.random());
  if (options.paths != nullptr) served.agent->paths = options.paths;
  // The home folder: HOME, else USERPROFILE, as found at start-up.
  auto home = shared::find_agent_home(*served.agent->paths);
  served.agent->home = std::move(home.home);
  served.agent->home_resolved = std::move(home.resolved);
  // Nobody at the computer: the front is never taken from anyone.
  served.agent->unattended =
      options.unattended.value_or(served.agent->paths->environment("VORN_UNATTENDED") == std::optional<std::string>("1"));
  if (options.unattended.value_or(false)) served.agent->use_state = shared::UseState::agent;
  served.agent->paused.store(options.paused);
  if (options.limits) shared::set_owner_limits(*served.agent, *options.limits);
  guard_recordings_by_vault(served.agent);
  served.agent->router =
      std::make_shared<BearerTokenRouter>(std::make_shared<AgentRequestRouter>(), served.token);
  // Only connections that present the token count toward the listeners'
  // bound; the others have a smaller one of their own.
  options.listener.owner_token = served.token;
  auto listener = LoopbackListener::start(port, served.agent, std::move(options.listener));
  if (!listener) {
    served.agent->router.reset();
    return std::unexpected(std::move(listener.error()));
  }
  served.listener = std::move(*listener);
  if (options.streams_port) {
    LoopbackOptions stream_options;
    stream_options.stream_token = served.token;
    stream_options.owner_token = served.token;
    auto streams = LoopbackListener::start(*options.streams_port, served.agent, std::move(stream_options));
    if (!streams) {
      served.stop();
      return std::unexpected(std::move(streams.error()));
    }
    served.streams = std::move(*streams);
  }
  return served;
}

}  // namespace zor::infra::device_agent::server
