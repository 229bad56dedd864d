#include "driver/core/browser/tools/browser_tool.h"

#include <array>
#include <utility>

#include "driver/core/browser/tools/definitions.h"
#include "driver/core/browser/tools/prepare_call.h"
#include "driver/core/browser/tools/protected_resource_stand_in.h"
#include "driver/core/session/runtime_namespace.h"

namespace zor::driver::core::browser {

BrowserTool::BrowserTool(tool::ToolDefinition definition, std::shared_ptr<BrowserToolState> state,
                         BrowserConsentHooks hooks, BrowserToolBody body, std::optional<BrowserInputTool> input)
    : definition_(std::move(definition)),
      state_(std::move(state)),
      hooks_(hooks),
      body_(std::move(body)),
      input_(input) {}

bool BrowserTool::answers(std::string_view consent_class) const {
  switch (hooks_) {
    case BrowserConsentHooks::none: return false;
    case BrowserConsentHooks::private_observation: return consent_class == kPrivateObservation;
    case BrowserConsentHooks::bound_input: return consent_class == kBrowserBoundInput;
    case BrowserConsentHooks::dialog:
      return consent_class == kBrowserConsequentialAction || consent_class == kPrivateObservation;
  }
  return false;
}

bool BrowserTool::holds_standing_grant(const tool::CallContext& context, std::string_view consent_class,
                                       const Json& arguments) const {
  if (!answers(consent_class)) return false;
  return browser_consent_covered_by_launch(*state_, context, arguments);
}

std::expected<std::optional<Json>, tool::ProtectedResourceError> BrowserTool::protected_resource_identity(
    const tool::CallContext& context, std::string_view consent_class, const Json& arguments) const {
  (void)context;
  if (!answers(consent_class)) return std::optional<Json>{};
  if (hooks_ == BrowserConsentHooks::private_observation) {
    const Json* target = find_member(arguments, "target_id");
    if (target == nullptr || !target->is_string()) return std::optional<Json>{};  // bind mode
  }
  return describe_browser_protected_resource(*state_, arguments, definition_.name);
}

tool::ToolResult BrowserTool::call(const tool::CallContext& context, Json arguments) const {
  if (!body_) return contract::tool_error_result_from_string(definition_.name + " is not available in this build");
  if (input_) {
    const auto [route, requested] = raw_action_route_and_delivery_mode(*input_, arguments);
    return browser_refusal_record(requested, route, body_(*state_, context, std::move(arguments)));
  }
  auto outcome = body_(*state_, context, std::move(arguments));
  if (auto* refusal = std::get_if<BrowserRefusal>(&outcome)) return build_browser_refusal(*refusal);
  return std::get<tool::ToolResult>(std::move(outcome));
}

bool browser_consent_covered_by_launch(BrowserToolState& state, const tool::CallContext& context,
                                       const Json& arguments) {
  const Json* session = find_member(arguments, "session");
  if (session == nullptr || !session->is_string() || session->get_ref<const std::string&>().empty()) return false;
  const std::string& label = session->get_ref<const std::string&>();
  const std::string key = context.runtime_namespace
                              ? session::namespace_session_label(std::string(session::kRuntimeNamespaceMarker) +
                                                                     *context.runtime_namespace + ":",
                                                                 label)
                              : label;
  std::optional<std::int64_t> pid;
  if (const Json* given = find_member(arguments, "pid"); given != nullptr && given->is_number_integer()) {
    if (given->is_number_unsigned() && given->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return false;
    }
    pid = given->get<std::int64_t>();
  } else if (const Json* target = find_member(arguments, "target_id"); target != nullptr && target->is_string()) {
    const auto record = browser_store_target_lookup(*state.store, key, target->get_ref<const std::string&>());
    if (!record) return false;
    pid = static_cast<std::int64_t>(record->pid);
  }
  if (!pid) return false;
  if (owned_browser_launch_alive(state.launches, *state.platform, key, *pid, context.stop)) return true;
  return key != label && owned_browser_launch_alive(state.launches, *state.platform, label, *pid, context.stop);
}

namespace {

BrowserToolBody browser_prepare_body() {
  return [](BrowserToolState& state, const tool::CallContext& context, Json arguments) -> BrowserBodyOutcome {
    return run_browser_prepare(state, context, std::move(arguments));
  };
}

constexpr std::array kRows{
    BrowserToolRow{"get_browser_state", &get_browser_state_definition, BrowserConsentHooks::private_observation,
                   nullptr, false},
    BrowserToolRow{"browser_prepare", &browser_prepare_definition, BrowserConsentHooks::none, &browser_prepare_body,
                   true},
    BrowserToolRow{"browser_navigate", &browser_navigate_definition, BrowserConsentHooks::bound_input, nullptr,
                   false},
    BrowserToolRow{"browser_motion_policy", &browser_motion_policy_definition, BrowserConsentHooks::bound_input,
                   nullptr, false},
    BrowserToolRow{"browser_click", &browser_click_definition, BrowserConsentHooks::bound_input, nullptr, false,
                   BrowserInputTool::click},
    BrowserToolRow{"browser_type", &browser_type_definition, BrowserConsentHooks::bound_input, nullptr, false,
                   BrowserInputTool::type},
    BrowserToolRow{"browser_select", &browser_select_definition, BrowserConsentHooks::bound_input, nullptr, false},
    BrowserToolRow{"browser_dialog", &browser_dialog_definition, BrowserConsentHooks::dialog, nullptr, false},
    BrowserToolRow{"browser_set_input_files", &browser_set_input_files_definition, BrowserConsentHooks::none,
                   nullptr, false},
    BrowserToolRow{"browser_download", &browser_download_definition, BrowserConsentHooks::none, nullptr, false},
    // Its definition is the pointer tool's own.
    BrowserToolRow{"browser_pointer", nullptr, BrowserConsentHooks::bound_input, nullptr, false,
                   BrowserInputTool::pointer},
};

}  // namespace

std::span<const BrowserToolRow> browser_tool_rows() { return kRows; }

void register_browser_tools(tool::ToolRegistry& registry, const std::shared_ptr<BrowserToolState>& state,
                            bool force_all) {
  for (const auto& row : kRows) {
    if (row.definition == nullptr) continue;
    if (!force_all && (!row.enabled || row.body == nullptr)) continue;
    registry.register_tool(std::make_unique<BrowserTool>(
        row.definition(), state, row.hooks, row.body != nullptr ? row.body() : BrowserToolBody{}, row.input));
  }
}

}  // namespace zor::driver::core::browser
