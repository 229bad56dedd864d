#include "driver/core/pipeline/gated.h"

#include <utility>

#include "driver/core/authz/session_authorization.h"
#include "driver/core/pipeline/post_action_wait.h"
#include "driver/core/pipeline/tool_roles.h"

namespace zor::driver::core::pipeline {
// Named rather than anonymous: the library is built as one unit.
namespace gated_steps {

std::uint64_t whole_unix_seconds(const Clock& clock) {
  const auto since_epoch = clock.wall_now().time_since_epoch();
  if (since_epoch.count() <= 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

}  // namespace gated_steps


contract::ToolResult permissions_pending_refusal() {
  return contract::tool_refusal_result(kPermissionsPendingCode, kPermissionsPendingText);
}

std::expected<RuntimeGateHold, GateRefusal> pass_runtime_gate(RuntimeGate& gate, const Clock& wall_clock) {
  // 1. Nothing is stamped or held for a call turned away here.
  const std::uint8_t state = gate.state.load();
  if (state == runtime_gate_state::permissions_pending) {
    return std::unexpected(GateRefusal(permissions_pending_refusal()));
  }
  if (state >= runtime_gate_state::shut_down) {
    return std::unexpected(GateRefusal(GateShutDown{}));
  }
  // 2. Written by every call without a lock: the last writer wins.
  gate.last_activity_secs.store(gated_steps::whole_unix_seconds(wall_clock), std::memory_order_relaxed);
  // 3. and 4.
  RuntimeGateHold hold(gate.call_gate);
  if (gate.state.load() >= runtime_gate_state::shut_down) {
    return std::unexpected(GateRefusal(GateShutDown{}));
  }
  return hold;
}

std::expected<contract::ToolResult, GatedCallFailure> call_tool_gated(
    GatedRuntime& runtime, const tool::InheritedCallContext& inherited, Json arguments, std::string_view tool_name,
    std::shared_ptr<const authz::SessionAuthorizationContext> authority, bool authority_bound, std::stop_token stop) {
  auto hold = pass_runtime_gate(runtime.gate, runtime.wall_clock);
  if (!hold) {
    if (auto* refusal = std::get_if<contract::ToolResult>(&hold.error())) {
      return std::move(*refusal);
    }
    return std::unexpected(GatedCallFailure::shut_down);
  }

  // 5. The session whose recording an `end_session` call stops.
  std::optional<std::string> end_session_key;
  if (ends_session(tool_name) && authority) {
    if (const Json* session = find_member(arguments, "session"); session != nullptr && session->is_string()) {
      end_session_key = authz::runtime_scoped_session_key(*authority, session->get_ref<const std::string&>());
    }
  }

  // 6. The call, carrying the runtime namespace, the inherited context and
  // the authority explicitly.
  ToolCallRequest request;
  request.tool_name = std::string(tool_name);
  request.arguments = std::move(arguments);
  request.authority = CallAuthority{authority, authority_bound};
  request.options = inherited.options;
  request.bound_session = inherited.bound_session;
  request.transport_label = inherited.transport_label;
  tool::CallContext context;
  context.stop = std::move(stop);
  context.connection_key = runtime.connection_key;
  if (authority) {
    context.runtime_namespace = authz::runtime_id_hex(*authority);
  }
  context.inherited = inherited;
  context.authority = std::move(authority);
  context.authority_bound = authority_bound;
  auto result = call_tool_with_post_action_wait(runtime.driver, std::move(request), std::move(context));

  // 7. Whatever the call's outcome, a cancelled one included.
  if (end_session_key && runtime.stop_session_recording) {
    runtime.stop_session_recording(*end_session_key);
  }

  // 8. The hold is released on return.
  if (!result) {
    return std::unexpected(GatedCallFailure::cancelled);
  }
  return std::move(*result);
}

}  // namespace zor::driver::core::pipeline
