#pragma once

// The steps of a call's admission, in the order `admit_tool_call` runs
// them (see `kAdmissionSteps`). Each reads and fills one `Admission`; the
// first that ends the call decides its result.

#include <optional>
#include <string>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/pipeline/call_state.h"
#include "driver/core/pipeline/driver_context.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::pipeline::admission_steps {

// One admission in progress.
struct Admission {
  Admission(const DriverContext& driver, ToolCallRequest& request, const tool::CallContext& tool_context)
      : driver(driver), request(request), tool_context(tool_context), working(request.arguments) {}

  const DriverContext& driver;
  ToolCallRequest& request;
  // What the tool's hooks receive; its stop token is the call's.
  const tool::CallContext& tool_context;
  // The arguments the tool will be given: the request's, rewritten in
  // place.
  Json& working;
  // The call's authorization record, once the authority is found to hold
  // one.
  const authz::SessionAuthorizationContext* authority = nullptr;
  std::string canonical;
  const tool::RegisteredTool* registered = nullptr;
  // What lies outside the schema, reported only after the checks before
  // it: an undeclared argument, else a violation of the rest of the schema.
  std::optional<std::string> schema_finding;
  std::optional<std::string> schema_violation;
  // What the admission leaves for the consent and dispatch phases; its
  // working arguments are moved in once every step has passed.
  AdmittedCall call;
  // The result a step ended the call with.
  std::optional<contract::ToolResult> ending;
  // The record of the tool `canonical` names, once looked up (null for a
  // tool without one).
  const contract::ToolFacts* facts = nullptr;
  bool facts_found = false;
};

// Each step answers how it ended; one that ends the call leaves its result
// in `Admission::ending`.
using Step = StepEnd;

// Members whose key begins with "_" are removed; internal arguments reach a
// tool only as the driver writes them.
Step strip_caller_internal_arguments(Admission& admission);
// A call without an authorization record fails as a lapsed one; a runtime
// under revoke-all is refused.
Step refuse_revoked_runtime(Admission& admission);
// The authorization record must still be active.
Step refuse_inactive_authorization(Admission& admission);
// "run_actions" runs as "run_steps", "type_text_chars" as "type_text" (with
// its deprecation line).
Step resolve_tool_name(Admission& admission);
// "Unknown tool: <name>" for a name the registry does not hold.
Step look_up_tool(Admission& admission);
// An object, its values brought to the schema's types, its delivery mode
// canonical, normalised.
Step shape_arguments(Admission& admission);
// What lies outside the schema; kept for `report_schema_finding`.
Step find_schema_finding(Admission& admission);
Step check_action_target(Admission& admission);
Step check_desktop_delivery(Admission& admission);
// For a tool that takes element tokens, the process a token points into:
// every check by pid from here on sees it.
Step settle_element_token_process(Admission& admission);
// The permission policies, the session's authorization and the capability
// manifest, on the paths a file transfer will use.
Step authorize(Admission& admission);
// The reviewed copy, the session binding and the internal arguments.
Step bind_to_session(Admission& admission);
// A named session that has ended (the session tools themselves pass).
Step refuse_ended_session(Admission& admission);
// A session started with the retired capture scope.
Step check_capture_scope(Admission& admission);
Step classify_authority(Admission& admission);
// Only a process this runtime launched may be ended in standard mode.
Step check_process_control(Admission& admission);
// Unbounded page scripting only in unrestricted mode.
Step refuse_unbounded_script(Admission& admission);
// Operating-system permission prompts need the tool's attestation.
Step require_os_prompt_attestation(Admission& admission);
// Configuration keys that set_config no longer or never takes.
Step guard_configuration_keys(Admission& admission);
Step report_schema_finding(Admission& admission);
// The tree revision the call was made against, held and removed from the
// arguments.
Step read_ui_tree_revision(Admission& admission);
Step take_session_lease(Admission& admission);

using AdmissionStep = Step (*)(Admission&);

inline constexpr AdmissionStep kAdmissionSteps[] = {
    strip_caller_internal_arguments,
    refuse_revoked_runtime,
    refuse_inactive_authorization,
    resolve_tool_name,
    look_up_tool,
    shape_arguments,
    find_schema_finding,
    check_action_target,
    check_desktop_delivery,
    settle_element_token_process,
    authorize,
    bind_to_session,
    refuse_ended_session,
    check_capture_scope,
    classify_authority,
    check_process_control,
    refuse_unbounded_script,
    require_os_prompt_attestation,
    guard_configuration_keys,
    report_schema_finding,
    read_ui_tree_revision,
    take_session_lease,
};

}  // namespace zor::driver::core::pipeline::admission_steps
