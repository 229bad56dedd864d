#include "driver/sdk/runtime/stand_ins.h"

#include <mutex>
#include <shared_mutex>
#include <string>

#include "driver/contract/outputs/session.h"
#include "driver/contract/tool_result.h"
#include "driver/core/session/runtime_namespace.h"
#include "driver/core/tool/refusals.h"
#include "driver/sdk/runtime/runtime.h"

namespace zor::driver::sdk::runtime {
namespace {

// STAND-IN `end_session`: ends the session the call names (its "session"
// member, set by the runtime to the caller's label) in the registry.
class StandInEndSessionTool final : public core::tool::Tool {
 public:
  explicit StandInEndSessionTool(core::session::SessionRegistry& sessions) : sessions_(sessions) {}

  const core::tool::ToolDefinition& definition() const override {
    return definition_.get([] {
      return core::tool::definition_from_contract(core::tool::process_contract_catalog(), "end_session");
    });
  }

  core::tool::ToolResult call(const core::tool::CallContext& context, Json arguments) const override {
    const Json* session = find_member(arguments, "session");
    const std::string public_label = session != nullptr && session->is_string() ? session->get<std::string>() : "";
    std::string label = public_label;
    if (context.session) {
      label = core::session::namespace_session_label(context.session->namespace_prefix, public_label);
    }
    sessions_.finish_session_end(label, 0, true, std::nullopt, std::nullopt);
    contract::outputs::EndSessionOutput output{public_label, false};
    auto result = contract::tool_result_text("Session " + public_label + " ended.");
    result.structured_content = contract::outputs::to_json(output);
    return result;
  }

 private:
  core::session::SessionRegistry& sessions_;
  core::tool::LazyToolDefinition definition_;
};

}  // namespace

std::optional<core::tool::ToolResult> call_tool_gated(
    EmbeddedRuntime& runtime, std::string_view tool_name, Json arguments,
    std::shared_ptr<const core::authz::SessionAuthorizationContext> context, std::stop_token stop) {
  // 1. The gate.
  const std::uint8_t gate = runtime.gate.load();
  if (gate == gate_state::permissions_pending) {
    return contract::tool_refusal_result("permissions_pending", kPermissionsPendingMessage);
  }
  if (gate >= gate_state::shut_down) {
    return std::nullopt;
  }
  // 2. The last-call stamp.
  runtime.last_call_secs.store(unix_time_secs(runtime.clock()));
  // 3. and 4. The shared hold, then the gate again.
  std::shared_lock hold(runtime.call_gate);
  if (runtime.gate.load() >= gate_state::shut_down) {
    return std::nullopt;
  }
  // The session's authorization must still be active.
  if (context && context->authorization) {
    const auto state = core::authz::session_authorization_current_state(*context->authorization);
    if (auto refused = core::tool::refuse_if_authorization_revoked(state)) {
      return std::move(*refused);
    }
  }
  const core::tool::Tool* tool = runtime.state->tools().lookup(tool_name);
  if (tool == nullptr) {
    return contract::tool_error_result_from_string("Unknown tool: " + std::string(tool_name));
  }
  core::tool::CallContext call;
  call.stop = std::move(stop);
  core::session::CallSessionIdentity identity;
  identity.runtime_id_text = runtime.runtime_id_text();
  identity.namespace_prefix = runtime.label_prefix();
  if (const Json* session = find_member(arguments, "session"); session != nullptr && session->is_string()) {
    identity.public_label = session->get<std::string>();
    identity.session_label = core::session::namespace_session_label(identity.namespace_prefix, *identity.public_label);
    identity.transport_label = identity.session_label;
  }
  call.session = std::move(identity);
  return tool->call(call, std::move(arguments));
}

void drop_runtime_snapshots(std::string_view) {}

platform_windows::state::ToolFactories runtime_tool_factories(core::session::SessionRegistry& sessions) {
  platform_windows::state::ToolFactories factories = platform_windows::state::windows_tool_factories();
  factories.try_emplace("end_session", [&sessions](const platform_windows::state::ToolMaterials&) {
    return std::make_unique<StandInEndSessionTool>(sessions);
  });
  return factories;
}

}  // namespace zor::driver::sdk::runtime
