#include "driver/platform-windows/tools/invoke_menu/invoke_menu_tool.h"

#include <optional>
#include <utility>
#include <vector>

#include "driver/contract/inputs/actions.h"
#include "driver/core/args/members.h"
#include "lib/unicode/unicode.h"
#include "driver/core/tool/action_record.h"
#include "driver/core/tool/blocking_step.h"
#include "driver/platform-windows/state/tool_materials.h"

namespace zor::driver::platform_windows::tools::invoke_menu {
namespace {

using contract::ToolResult;
using contract::outputs::ActionDeliveryMode;
using contract::outputs::ActionEffect;
using contract::outputs::ActionRecord;
using contract::outputs::ActionRecordEvidence;
using contract::outputs::ActionRecordEvidenceKind;
using contract::outputs::ActionTransport;

constexpr std::string_view kTool = "invoke_menu";
constexpr std::string_view kSuccessText =
    "Resolved the live native menu path and dispatched its final accessibility action; verify the command's "
    "semantic effect from fresh state.";

// The labels trimmed, or the refusal's message.
std::expected<std::vector<std::string>, std::string> checked_path(const std::vector<std::string>& path) {
  if (path.empty() || path.size() > kMenuPathLabelsMax) {
    return std::unexpected(std::string("invoke_menu: path must contain between 1 and 16 segments"));
  }
  std::vector<std::string> trimmed;
  trimmed.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    const std::string_view label = unicode::trim_unicode_space(path[i]);
    if (label.empty()) return std::unexpected("invoke_menu: path segment " + std::to_string(i) + " is empty");
    trimmed.emplace_back(label);
  }
  return trimmed;
}

}  // namespace

const core::tool::ToolDefinition& invoke_menu_definition() {
  static const core::tool::ToolDefinition definition =
      core::tool::definition_from_contract(core::tool::process_contract_catalog(), kTool);
  return definition;
}

ToolResult menu_path_refusal(std::string_view message) {
  return contract::tool_refusal_result("menu_path_unavailable", message);
}

ToolResult menu_walk_result(const uia::MenuWalkSuccess& success) {
  ActionRecord record;
  record.effect = ActionEffect::unverifiable;
  record.transport = ActionTransport::windows_uia_invoke;
  const ActionDeliveryMode mode = success.activated ? ActionDeliveryMode::foreground : ActionDeliveryMode::background;
  record.requested_delivery = mode;
  record.actual_delivery = mode;
  record.evidence.push_back(ActionRecordEvidence{
      ActionRecordEvidenceKind::native_api_result,
      "Every menu hop resolved uniquely and UI Automation accepted the final action"});
  record.detail = !success.activated ? "the menu was walked through UI Automation without activating the target"
                  : success.activation_retried
                      ? "target activation required a bounded reserved-key foreground-lock retry"
                      : "target was already foreground or activated without a foreground-lock retry";
  if (const auto violation = core::tool::action_record_contract_violation(record)) {
    return contract::tool_error_result_from_string("invoke_menu: action record breaks its contract: " +
                                                   std::string(core::tool::action_record_violation_name(*violation)));
  }
  ToolResult result = contract::tool_result_text(std::string(kSuccessText));
  result.action_record = std::move(record);
  return result;
}

ToolResult invoke_menu_tool_run(const InvokeMenuEnv& env, const core::tool::CallContext& context,
                                const Json& arguments) {
  // The pipeline's own members ("_…") are no arguments of the tool.
  Json given = arguments;
  core::args::drop_private_arguments(given);
  auto input = contract::inputs::invoke_menu_input_record().read(given);
  if (!input) return contract::invalid_arguments_result(kTool, input.error());

  auto path = checked_path(input->path);
  if (!path) return menu_path_refusal(path.error());

  platform::Platform& platform = *env.platform;
  const platform::WindowId window{input->window_id};
  if (!platform.windows().is_window(window)) {
    return menu_path_refusal("invoke_menu: window_id is closed, stale, or invalid");
  }
  const auto owner = platform.windows().thread_process(window);
  const platform::ProcessId owner_pid = owner ? owner->process : 0;
  if (owner_pid != input->pid) return menu_path_refusal("invoke_menu: window_id does not belong to pid");

  MenuWalkJob job = env.job ? env.job : MenuWalkJob(uia::walk_native_menu_path);
  // The window is activated only for a foreground call (the default is
  // background): UI Automation's patterns open and invoke the menu without
  // the focus, so the record's delivery is the mode the walk used.
  const uia::MenuWalkDelivery delivery = input->delivery_mode == contract::inputs::InputDeliveryMode::foreground
                                             ? uia::MenuWalkDelivery::foreground
                                             : uia::MenuWalkDelivery::background;
  auto finished = core::tool::run_blocking_step<std::expected<uia::MenuWalkSuccess, std::string>>(
      platform.clock(), context.stop, context.deadline,
      [platform = &platform, job = std::move(job), labels = std::move(*path), window, delivery] {
        return job(*platform, labels, window, delivery);
      });
  if (!finished) return menu_path_refusal("invoke_menu: blocking task failed: " + finished.error().text);
  if (!*finished) return menu_path_refusal(finished->error());
  return menu_walk_result(**finished);
}

std::unique_ptr<core::tool::Tool> make_invoke_menu_tool(const state::ToolMaterials& materials) {
  return std::make_unique<InvokeMenuTool>(InvokeMenuEnv{materials.platform, {}});
}

}  // namespace zor::driver::platform_windows::tools::invoke_menu
