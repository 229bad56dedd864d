#include "driver/platform-windows/tools/set_window_frame/set_window_frame_tool.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/contract/inputs/actions.h"
#include "driver/core/args/members.h"
#include "driver/core/tool/action_record.h"
#include "driver/core/tool/blocking_step.h"
#include "driver/platform-windows/state/tool_materials.h"

namespace zor::driver::platform_windows::tools::set_window_frame {
namespace {

using contract::ToolResult;
using contract::outputs::ActionDeliveryMode;
using contract::outputs::ActionEffect;
using contract::outputs::ActionRecord;
using contract::outputs::ActionRecordEvidence;
using contract::outputs::ActionRecordEvidenceKind;
using contract::outputs::ActionTransport;

constexpr std::string_view kTool = "set_window_frame";

ToolResult error_text(std::string text) { return contract::tool_error_result_from_string(std::move(text)); }

}  // namespace

const core::tool::ToolDefinition& set_window_frame_definition() {
  static const core::tool::ToolDefinition definition =
      core::tool::definition_from_contract(core::tool::process_contract_catalog(), kTool);
  return definition;
}

ToolResult window_frame_result(const WindowFrameOutcome& outcome) {
  ActionRecord record;
  record.transport = ActionTransport::windows_set_window_pos;
  record.requested_delivery = ActionDeliveryMode::not_applicable;
  record.actual_delivery = ActionDeliveryMode::not_applicable;
  std::string text;
  std::optional<std::string> evidence;
  if (outcome.observed_visible && *outcome.observed_visible == outcome.requested_visible) {
    record.effect = ActionEffect::confirmed;
    evidence = "DWM visible-frame bounds matched the requested frame";
    text = "Set and verified the requested window frame.";
  } else if (outcome.observed_visible) {
    record.effect = outcome.changed ? ActionEffect::unverifiable : ActionEffect::suspected_noop;
    evidence = "DWM visible-frame bounds did not match the requested frame";
    text = "The window frame did not settle at the requested geometry.";
  } else {
    record.effect = ActionEffect::unverifiable;
    text = "The native window mutation was attempted, but its resulting frame could not be read back.";
  }
  // The frame read back is a change of the window's own state.
  if (evidence) record.evidence.push_back(ActionRecordEvidence{ActionRecordEvidenceKind::window_change, *evidence});
  record.detail = window_frame_detail(outcome);
  if (const auto violation = core::tool::action_record_contract_violation(record)) {
    return error_text("set_window_frame: action record breaks its contract: " +
                      std::string(core::tool::action_record_violation_name(*violation)));
  }
  ToolResult result = contract::tool_result_text(std::move(text));
  result.action_record = std::move(record);
  return result;
}

ToolResult set_window_frame_tool_run(const SetWindowFrameEnv& env, const core::tool::CallContext& context,
                                     const Json& arguments) {
  // The pipeline's own members ("_…") are no arguments of the tool.
  Json given = arguments;
  core::args::drop_private_arguments(given);
  auto input = contract::inputs::set_window_frame_input_record().read(given);
  if (!input) return contract::invalid_arguments_result(kTool, input.error());

  platform::Platform& platform = *env.platform;
  WindowFrameJob job = env.job ? env.job : WindowFrameJob(apply_window_frame);
  const contract::inputs::SetWindowFrameInput in = *input;
  auto finished = core::tool::run_blocking_step<std::expected<WindowFrameOutcome, std::string>>(
      platform.clock(), context.stop, context.deadline, [platform = &platform, job = std::move(job), in] {
        return job(*platform, platform::WindowId{in.window_id}, in.pid, in.x, in.y, in.width, in.height);
      });
  if (!finished) return error_text("set_window_frame: blocking task failed: " + finished.error().text);
  if (!*finished) return error_text("set_window_frame: " + finished->error());
  return window_frame_result(**finished);
}

std::unique_ptr<core::tool::Tool> make_set_window_frame_tool(const state::ToolMaterials& materials) {
  return std::make_unique<SetWindowFrameTool>(SetWindowFrameEnv{materials.platform, {}});
}

}  // namespace zor::driver::platform_windows::tools::set_window_frame
