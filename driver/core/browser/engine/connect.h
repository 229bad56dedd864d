#pragma once

// How a binding gets its DevTools connection: a driver-owned endpoint's
// shared connection (reopened transparently when it died), or the
// grant-owned connection of an existing-profile attachment, which may be
// reopened only through the bounded, re-proven reconnect. Every reconnect
// attempt makes a new connection generation current; a binding of an older
// generation is refused as stale.
//
// Locks: the reconnect gate of one approved browser and endpoint for a whole
// reconnect; then the grant connect lock, then the table's map lock; the
// grant registry's lock alone, for one step, never across a wait.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "driver/core/browser/cdp/connection.h"
#include "driver/core/browser/gates.h"
#include "driver/core/browser/grants/existing_profile.h"
#include "driver/core/browser/grants/sockets.h"
#include "driver/core/browser/refusal.h"
#include "driver/core/browser/store.h"
#include "driver/core/browser/tool_state.h"

namespace zor::driver::core::browser {

// The whole attempt loop of one reconnect.
inline constexpr std::chrono::seconds kReconnectLoopLimit{32};
// How long a reconnect's socket attempt runs before the person is asked.
inline constexpr std::chrono::milliseconds kReconnectPromptDelay{500};

// The engine's part of the browser state: the tools' shared state, how a
// socket is opened, the reconnect gates, the liveness probe of grant
// sockets, and the coin that decides which of the reconnect race's two waits
// is looked at first when both are ready (true: the socket).
struct BrowserEngine {
  std::shared_ptr<BrowserToolState> state;
  CdpConnector connect;
  BrowserGateTable reconnect_gates;
  // The page operation gates, one per page (its browser process and
  // target, whichever session acts on it), which every page-changing tool
  // holds until its result is built.
  BrowserGateTable operation_gates;
  SocketLivenessProbe liveness;
  std::function<bool()> socket_first;

  BrowserEngine(std::shared_ptr<BrowserToolState> state, CdpConnector connect);
};

// A connector over `loop` that waits on `clock`.
CdpConnector loop_connector(std::shared_ptr<PageLoop> loop, const Clock& clock);

// `text` + ": " + the failure's message, kind route_unavailable, no detail.
BrowserRefusal route_unavailable_error(std::string_view text, BrowserRefusal failure);

// The binding's connection: generation 0 is a driver-owned endpoint; any
// other goes through the existing-profile reconnect, and a grant now at
// another generation refuses the binding ("the browser reconnected and
// invalidated this target; re-run get_browser_state", binding_stale).
std::expected<std::shared_ptr<CdpConnection>, BrowserRefusal> connect_for_binding(
    BrowserEngine& engine, std::string_view session, const BrowserTargetRecord& binding,
    const GrantCheckEnvironment& environment, const CdpCallWait& wait = {});

// The shared connection of a driver-owned endpoint; a failed open evicts a
// (non-grant) entry and tries once more; a second failure is "cannot connect
// to owned DevTools endpoint: " + the first failure.
std::expected<std::shared_ptr<CdpConnection>, BrowserRefusal> connect_owned_endpoint(BrowserEngine& engine,
                                                                                     std::string_view url,
                                                                                     const CdpCallWait& wait = {});

// The table's entry for `url`, or a new connection registered under it, the
// map lock held across the connect (so one endpoint never gets two; a
// waiter gives up at its stop or deadline). Refused for a port a grant
// socket claims ("this DevTools endpoint is owned by a first-class
// existing-profile attachment"; a URL without a readable port skips this)
// and for a grant-owned entry ("this DevTools endpoint is owned by an
// attachment generation"); a closed entry is replaced.
std::expected<std::shared_ptr<CdpConnection>, std::string> open_shared_endpoint_socket(SharedEndpointTable& table,
                                                                                       const Clock& clock,
                                                                                       const CdpConnector& connect,
                                                                                       std::string_view url,
                                                                                       const CdpCallWait& wait = {});

struct ReconnectedGrant {
  std::shared_ptr<CdpConnection> connection;
  ExistingProfileGrant snapshot;
};

// The live grant-owned connection of the grant (`session`, `alias`, `pid`),
// or a bounded reconnect: under the gate of the approved browser and
// endpoint, at most the grant's remaining budget of attempts within 32 s,
// each re-proving the browser, taking a new generation and racing the
// socket against the person's approval after 500 ms.
std::expected<ReconnectedGrant, BrowserRefusal> reconnect_existing_profile(
    BrowserEngine& engine, std::string_view session, std::optional<std::string_view> alias, std::int64_t pid,
    const GrantCheckEnvironment& environment, const CdpCallWait& wait = {});

}  // namespace zor::driver::core::browser
