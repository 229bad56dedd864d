#pragma once

// One connection to the hub: the websocket opened with a fresh connect
// answer's grant, the hello, then until the connection ends the hub's asks
// turned into stream and dial tasks, the notices those tasks and the sharing
// flag produce, a ping every 20 s, and the checks for silence (more than
// 45 s) and for the computer having slept (the wall clock running more than
// 10 s ahead of the monotonic one between two ticks). No close frame is
// ever sent on the hub socket; ending drops it.

#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "infra/device-core/device_services.h"
#include "infra/device-core/link_context.h"
#include "infra/device-core/link_state.h"

namespace zor::infra::device_core {

inline constexpr std::chrono::seconds kHubTick{5};
inline constexpr std::chrono::seconds kHubPingEvery{20};
inline constexpr std::chrono::seconds kHubSendLimit{5};
inline constexpr std::chrono::seconds kHubSilence{45};
inline constexpr std::chrono::seconds kHubSleepSlack{10};

// The instants a tick looks at.
struct HubTimes {
  Clock::Steady last_heard;
  Clock::Steady last_ping;
  Clock::Steady last_tick;
  Clock::System last_tick_wall;
};

struct TickOutcome {
  std::optional<std::string> end;  // the loop ends with this text
  bool ping = false;               // a ping is due (last_ping moved to now)
};

// One tick at `now` and `wall`, in order: the sleep check (the wall clock's
// step, zero when it went back, more than 10 s beyond the monotonic step),
// the silence check (more than 45 s since last heard), the ping (20 s or
// more since the last). Stores the tick's times.
TickOutcome hub_tick(HubTimes& times, Clock::Steady now, Clock::System wall);

// Success when the hub closed or ended the connection; the failure's text
// otherwise. Writes no log line of its own.
boost::asio::awaitable<std::expected<void, std::string>> hub_loop(const TunnelConfig& config, Connection connection,
                                                                  LinkContext context);

}  // namespace zor::infra::device_core
