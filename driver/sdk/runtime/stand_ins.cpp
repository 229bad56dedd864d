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

core::pipeline::SessionRecordingStop runtime_recording_stop(EmbeddedRuntime& runtime) {
  return [recordings = runtime.state->recordings](std::string_view session_key) {
    if (recordings) {
      // A stop that fails leaves the call's result as it is.
      (void)recordings->stop_matching_recording(RecordingSelector::session(std::string(session_key)));
    }
  };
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
