#pragma once

// The tunnel supervisor keeps this computer reachable by the service: one
// long-running task per computer id that builds the tunnel configuration
// once, connects the device, runs the hub loop while the connection lasts
// and reconnects after 1, 2, 4 … 30 s (no jitter; only the end of a hub
// session resets the delay). It ends only when the service reports the
// computer not paired, leaving the id in the link state's `unpaired`.

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "infra/device-core/link_context.h"
#include "infra/device-core/link_state.h"
#include "src/app/app.h"
#include "src/device/identity.h"
#include "src/device/tunnel_config.h"

namespace zor::app::device {

inline constexpr std::chrono::seconds kKeyRetry{30};
inline constexpr std::chrono::seconds kLongestBackOff{30};
inline constexpr std::chrono::seconds kLongSession{60};

// The delay after a hub session: 1 s after a clean end or a failed
// session that lasted more than 60 s, else unchanged.
std::chrono::seconds delay_after_session(std::chrono::seconds delay, bool failed, std::chrono::nanoseconds lasted);
// Doubled, at most 30 s.
std::chrono::seconds doubled_delay(std::chrono::seconds delay);

struct SupervisorContext {
  infra::device_core::LinkContext link;
  // The device key (the process's by default).
  std::function<std::expected<DeviceKey, std::string>()> key = [] { return device_key(); };
  // What the configuration reads of this computer (the process's by default).
  std::function<TunnelInputs()> inputs = tunnel_inputs;
};

boost::asio::awaitable<void> device_tunnel_supervisor(std::string computer_id,
                                                      std::shared_ptr<infra::device_agent::shared::AgentState> agent,
                                                      std::shared_ptr<infra::device_core::DeviceLinkState> link,
                                                      SupervisorContext context);

// Starts a supervisor for `computer_id` on the app's runtime when a device
// agent runs and no supervisor for that id is running; else nothing.
void spawn_device_tunnel(App& app, std::string computer_id, SupervisorContext context = {});

}  // namespace zor::app::device
