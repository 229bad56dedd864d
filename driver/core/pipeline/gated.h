#pragma once

// The entry of every call from outside the driver, and the runtime's gate
// it passes. The gate refuses every call while permissions are pending and
// fails every call once the runtime has been shut down; a call that passes
// stamps the runtime's last activity and holds the call gate shared for its
// whole run, so a teardown that takes it exclusively waits for running
// calls. Then the call runs through the post-action wait with the host's
// authority, and an `end_session` call, whatever its outcome, stops the
// trajectory recording of the session it named.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "common/clock.h"
#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/pipeline/call_state.h"
#include "driver/core/pipeline/driver_context.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::pipeline {

inline constexpr std::string_view kPermissionsPendingCode = "permissions_pending";
inline constexpr std::string_view kPermissionsPendingText =
    "permissions_pending: macOS Accessibility or Screen Recording permission is still pending; no action started, "
    "retry after the permission gate completes";

// The gate byte: 0 open, 1 permissions pending, 2 and above shut down.
namespace runtime_gate_state {
inline constexpr std::uint8_t open = 0, permissions_pending = 1, shut_down = 2;
}

// What the runtime owns of its call entry. The byte is read with single
// atomic loads and shut down with one exchange; the last-activity stamp is
// a relaxed store (the last writer wins); the call gate guards no data and
// calls only ever take it shared.
struct RuntimeGate {
  explicit RuntimeGate(std::uint64_t created_at_secs) : last_activity_secs(created_at_secs) {}
  RuntimeGate(const RuntimeGate&) = delete;
  RuntimeGate& operator=(const RuntimeGate&) = delete;

  std::atomic<std::uint8_t> state{runtime_gate_state::open};
  // Whole seconds since 1970 at the start of the last call that passed the
  // first check; the creation time until then.
  std::atomic<std::uint64_t> last_activity_secs;
  std::shared_mutex call_gate;

  // Moves the gate to shut down for good; answers the byte it held.
  std::uint8_t shut_down() { return state.exchange(runtime_gate_state::shut_down); }
};

// A call the gate let through: the shared hold on the call gate.
using RuntimeGateHold = std::shared_lock<std::shared_mutex>;

// Why the gate turned a call away: the pending refusal (a result for the
// host) or the shut-down runtime (no result).
struct GateShutDown {
  bool operator==(const GateShutDown&) const = default;
};
using GateRefusal = std::variant<contract::ToolResult, GateShutDown>;

// The gate's four steps: the byte (pending: the "permissions_pending"
// refusal with nothing stamped or held; shut down: `GateShutDown`), the
// stamp from `wall_clock`, the shared hold (waiting if need be), the byte
// again (shut down: the hold released and `GateShutDown`; a gate that
// became pending meanwhile lets the call through).
std::expected<RuntimeGateHold, GateRefusal> pass_runtime_gate(RuntimeGate& gate, const Clock& wall_clock);

// The "permissions_pending" refusal.
contract::ToolResult permissions_pending_refusal();

// How a gated call ended without a result for the host.
enum class GatedCallFailure : std::uint8_t { shut_down, cancelled };

// Stops the trajectory recording of a runtime session key, when one is
// active for it; failures are ignored by the caller.
using SessionRecordingStop = std::function<void(std::string_view session_key)>;

// What the runtime hands every gated call.
struct GatedRuntime {
  RuntimeGate& gate;
  const DriverContext& driver;
  const Clock& wall_clock;
  // Empty: no recording to stop.
  SessionRecordingStop stop_session_recording;
  // The key the runtime's snapshot store is registered under; none:
  // "legacy".
  std::optional<std::string> connection_key;
};

// One host call. `inherited` is the host's bound session, connection label
// and options; `authority` the host session's authorization context (bound
// to the call when `authority_bound`). The call runs with the context's
// runtime namespace, the inherited context and the authority in its
// `tool::CallContext`, so the calls its tool makes inherit them.
std::expected<contract::ToolResult, GatedCallFailure> call_tool_gated(
    GatedRuntime& runtime, const tool::InheritedCallContext& inherited, Json arguments, std::string_view tool_name,
    std::shared_ptr<const authz::SessionAuthorizationContext> authority, bool authority_bound,
    std::stop_token stop = {});

}  // namespace zor::driver::core::pipeline
