#include "driver/core/pipeline/admission.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "driver/core/args/action_target.h"
#include "driver/core/args/internal_arguments.h"
#include "driver/core/args/normalize.h"
#include "driver/core/args/runtime_output_keys.h"
#include "driver/core/args/schema_check.h"
#include "driver/core/args/session_binding.h"
#include "driver/core/args/ui_tree_revision.h"
#include "driver/core/consent/launched_processes.h"
#include "driver/core/pipeline/admission_steps.h"
#include "driver/core/pipeline/completion.h"
#include "driver/core/pipeline/consent_phase.h"
#include "driver/core/pipeline/tool_roles.h"
#include "driver/core/session/admission.h"
#include "driver/core/session/capture_scope_check.h"
#include "driver/core/snapshot/store_registry.h"
#include "driver/core/targeting/element_token_process.h"
#include "driver/core/tool/input_schema.h"

namespace zor::driver::core::pipeline {

// Named rather than anonymous: the library is built as one unit.
namespace admission_steps {

using contract::ToolResult;

namespace {

Step go_on() { return StepEnd::next; }
Step end_with(Admission& admission, ToolResult result) {
  admission.ending.emplace(std::move(result));
  return StepEnd::ended;
}

// The record of the call's tool, looked up once for the canonical name (or
// null for a tool without one).
const ToolFacts* facts_of(Admission& admission) {
  if (!admission.facts_found) {
    admission.facts = contract::find_tool_facts(admission.canonical);
    admission.facts_found = true;
  }
  return admission.facts;
}
Step cancelled() { return StepEnd::cancelled; }

ToolResult authorization_lapsed_refusal() {
  authz::SessionAuthorizationState lapsed;
  lapsed.kind = authz::SessionAuthorizationState::Kind::expired;
  return *tool::refuse_if_authorization_revoked(lapsed);
}

std::optional<ToolResult> set_config_guard(const Json& arguments) {
  if (!arguments.is_object()) {
    return std::nullopt;
  }
  if (arguments.contains("capture_scope")) {
    return contract::tool_result_set_structured(
        contract::tool_error_result_from_str(
            "config key 'capture_scope' is retired; select a window or desktop target on each action"),
        Json{{"code", "config_key_retired"}, {"key", "capture_scope"}, {"replacement", "action.target"}});
  }
  for (const std::string_view key : {std::string_view("disable_run_script"), std::string_view("experimental_script")}) {
    if (arguments.contains(key)) {
      std::string text = "config key '";
      text += key;
      text +=
          "' is set by whoever runs zor-driver, in ~/.zor-driver/config.json or the environment, not through "
          "set_config";
      return contract::tool_result_set_structured(contract::tool_error_result_from_string(std::move(text)),
                                                  Json{{"code", "config_key_operator_only"}, {"key", key}});
    }
  }
  return std::nullopt;
}

// Whether the tool's input schema takes element tokens.
bool declares_element_token(const tool::DeclaredArguments& declared) {
  return std::ranges::find(declared.names, "element_token") != declared.names.end();
}

std::optional<std::string_view> public_label(const session::CallSessionIdentity& binding) {
  if (binding.public_label) {
    return std::string_view(*binding.public_label);
  }
  return std::nullopt;
}

std::optional<session::Duration> bound_idle_limit(const CallAuthority& authority) {
  if (!authority.bound || !authority.context->authorization) {
    return std::nullopt;
  }
  const auto& idle = authority.context->authorization->limits().idle_timeout;
  if (!idle) {
    return std::nullopt;
  }
  return std::chrono::duration_cast<session::Duration>(std::chrono::seconds(idle->seconds)) +
         std::chrono::nanoseconds(idle->nanos);
}

}  // namespace

}  // namespace admission_steps

void write_to_standard_error(std::string_view line) {
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(2, line.data() + written, line.size() - written);
    if (n <= 0) {
      return;
    }
    written += static_cast<std::size_t>(n);
  }
}

std::string_view canonical_tool_name(std::string_view requested) {
  const contract::ResolvedAlias resolved = contract::find_tool_alias(requested);
  return resolved.tool != nullptr ? resolved.tool->name : requested;
}

contract::ToolResult text_error_with_detail(std::string text, std::string_view code, std::string_view tool,
                                            std::string_view detail) {
  return contract::tool_result_set_structured(contract::tool_error_result_from_string(std::move(text)),
                                              Json{{"code", code}, {"tool", tool}, {"detail", detail}});
}

namespace admission_steps {

Step strip_caller_internal_arguments(Admission& admission) {
  Json& arguments = admission.working;
  if (!arguments.is_object()) {
    return go_on();
  }
  Json kept = Json::object();
  for (auto& [key, value] : arguments.items()) {
    if (!key.starts_with('_')) {
      kept[key] = std::move(value);
    }
  }
  arguments = std::move(kept);
  return go_on();
}

Step refuse_revoked_runtime(Admission& admission) {
  const CallAuthority& authority = admission.request.authority;
  if (!authority.context) {
    return end_with(admission, authorization_lapsed_refusal());
  }
  admission.authority = authority.context.get();
  const DriverContext& driver = admission.driver;
  if (driver.revoked != nullptr && driver.revoked->contains(authz::runtime_id_hex(*admission.authority))) {
    return end_with(admission, contract::tool_refusal_result("authorization_suspended", kRevokedRuntimeText));
  }
  return go_on();
}

Step refuse_inactive_authorization(Admission& admission) {
  const authz::SessionAuthorizationContext& context = *admission.authority;
  if (!context.authorization) {
    return end_with(admission, authorization_lapsed_refusal());
  }
  if (auto refusal =
          tool::refuse_if_authorization_revoked(authz::session_authorization_current_state(*context.authorization))) {
    return end_with(admission, std::move(*refusal));
  }
  return go_on();
}

Step resolve_tool_name(Admission& admission) {
  const std::string& requested = admission.request.tool_name;
  const contract::ResolvedAlias resolved = contract::find_tool_alias(requested);
  admission.canonical = resolved.tool != nullptr ? resolved.tool->name : std::string_view(requested);
  admission.facts = resolved.tool != nullptr ? resolved.tool : contract::find_tool_facts(admission.canonical);
  admission.facts_found = true;
  if (resolved.alias != nullptr && resolved.alias->writes_deprecation_line && admission.driver.diagnostics) {
    admission.driver.diagnostics(kTypeTextCharsNotice);
  }
  return go_on();
}

Step look_up_tool(Admission& admission) {
  const DriverContext& driver = admission.driver;
  admission.registered = driver.tools ? driver.tools->find(admission.canonical) : nullptr;
  if (admission.registered == nullptr) {
    return end_with(admission, contract::tool_error_result_from_string("Unknown tool: " + admission.canonical));
  }
  admission.call.tool = admission.registered->tool();
  return go_on();
}

Step shape_arguments(Admission& admission) {
  const std::string& canonical = admission.canonical;
  Json& working = admission.working;
  if (!working.is_object()) {
    return end_with(admission,
                    text_error_with_detail(canonical + ": invalid arguments: expected a JSON object",
                                           "invalid_arguments", canonical, "arguments must be a JSON object"));
  }
  const tool::ToolDefinition& definition = admission.call.tool->definition();
  tool::coerce_string_arguments_to_schema_types(definition.input_schema, working);
  tool::normalize_delivery_mode_argument(definition, working);
  if (auto normalized = args::normalize_tool_arguments(canonical, working); !normalized) {
    return end_with(admission, text_error_with_detail(canonical + ": " + normalized.error(), "invalid_arguments",
                                                      canonical, normalized.error()));
  }
  return go_on();
}

Step find_schema_finding(Admission& admission) {
  // The declared names come from the registry, derived once per registered
  // tool.
  const tool::RegisteredTool& registered = *admission.registered;
  admission.schema_finding = args::check_arguments_against_schema(admission.call.tool->definition().name,
                                                                  registered.declared_arguments(), admission.working);
  // Arguments that name only declared keys are checked against the rest of
  // the published schema too, with the compiled schema the registry keeps;
  // a schema that cannot be compiled refuses the call rather than letting
  // its arguments through unchecked.
  if (!admission.schema_finding) {
    const auto& compiled = registered.compiled_input_schema();
    admission.schema_violation = compiled ? args::check_arguments_in_full(*compiled, admission.working)
                                          : std::optional<std::string>("input schema is unusable: " + compiled.error());
  }
  return go_on();
}

Step check_action_target(Admission& admission) {
  if (auto refusal = args::parse_window_or_desktop_target(admission.canonical, admission.working)) {
    return end_with(admission, std::move(*refusal));
  }
  return go_on();
}

Step check_desktop_delivery(Admission& admission) {
  if (auto refusal = args::refuse_background_desktop_delivery(admission.canonical, admission.working)) {
    return end_with(admission, std::move(*refusal));
  }
  return go_on();
}

Step settle_element_token_process(Admission& admission) {
  if (!declares_element_token(admission.registered->declared_arguments()) ||
      !targeting::names_element_by_token_only(admission.working)) {
    return go_on();
  }
  const ToolCallRequest& request = admission.request;
  const std::optional<std::string> label =
      session::resolve_call_session(request.bound_session, admission.canonical, admission.working,
                                    admission.authority->runtime_id, request.transport_label)
          .session_label;
  const std::shared_ptr<snapshot::SnapshotStore> store =
      snapshot::registered_snapshot_store(admission.tool_context.connection_key_or_legacy());
  if (auto refusal = targeting::settle_element_token_pid(store.get(), admission.working, label)) {
    return end_with(admission, std::move(*refusal));
  }
  return go_on();
}

Step authorize(Admission& admission) {
  const DriverContext& driver = admission.driver;
  if (driver.processes == nullptr) {
    return end_with(
        admission, authz::permission_denied_refusal("Permission denied: the driver's process identity is unavailable"));
  }
  const authz::SessionAuthorizationContext& context = *admission.authority;
  const authz::PermissionPolicies policies =
      driver.policies ? *driver.policies : authz::configured_permission_policies();
  // The policies decide on the paths a file transfer will use.
  admission.call.transfer_paths =
      settle_transfer_paths(driver, admission.canonical, admission.working, context, policies);
  // A policy evaluation ends early on the call's stop request; the error it
  // ends with is that stop, not a finding about the call.
  const policy::PolicyEvaluation evaluation{driver.clock, admission.tool_context.stop};
  if (auto authorized = authz::authorize_tool_call(admission.canonical, admission.working, context, *driver.processes,
                                                   policies, evaluation);
      !authorized) {
    if (authorized.error().kind() == authz::AuthorizationError::Kind::policy_evaluation &&
        admission.tool_context.stop.stop_requested()) {
      return cancelled();
    }
    return end_with(admission, authz::permission_denied_refusal(authz::authorization_error_text(authorized.error())));
  }
  return go_on();
}

Step bind_to_session(Admission& admission) {
  const ToolCallRequest& request = admission.request;
  const authz::SessionAuthorizationContext& context = *admission.authority;
  AdmittedCall& call = admission.call;
  call.requested_name = request.tool_name;
  call.canonical_name = admission.canonical;
  call.facts = facts_of(admission);
  call.reviewed_arguments = admission.working;
  call.binding = session::resolve_call_session(request.bound_session, admission.canonical, call.reviewed_arguments,
                                               context.runtime_id, request.transport_label);
  args::apply_internal_call_arguments(
      admission.working, call.binding, *context.authorization, request.authority.bound,
      args::InternalCallOptions{request.options.browser_download_host_approved, request.options.native_window_pixels});
  session::update_overlay_exclusion(request.options.overlay_mode, admission.working);
  return go_on();
}

Step refuse_ended_session(Admission& admission) {
  const DriverContext& driver = admission.driver;
  const session::CallSessionIdentity& binding = admission.call.binding;
  const ToolFacts* facts = facts_of(admission);
  if (driver.sessions == nullptr || !binding.session_label || starts_session(facts) || ends_session(facts) ||
      !driver.sessions->session_is_ended(*binding.session_label)) {
    return go_on();
  }
  std::optional<std::string_view> transport;
  if (binding.transport_label) {
    transport = *binding.transport_label;
  }
  if (auto state = session::session_termination_state(*driver.sessions, *binding.session_label, transport)) {
    ToolResult refusal = session::session_termination_refusal(*state, public_label(binding));
    args::restore_runtime_output_keys(refusal, binding.namespace_prefix);
    return end_with(admission, std::move(refusal));
  }
  return go_on();
}

Step check_capture_scope(Admission& admission) {
  const DriverContext& driver = admission.driver;
  if (driver.sessions == nullptr) {
    return go_on();
  }
  Json& working = admission.working;
  if (auto failure = session::check_capture_scope_enabled(*driver.sessions, admission.canonical, working)) {
    const Json* label = working.contains("session") ? &working["session"] : nullptr;
    ToolResult refusal = contract::tool_result_set_structured(
        contract::tool_error_result_from_string(failure->message),
        session::capture_scope_refusal_detail(failure->code, failure->scope,
                                              label != nullptr && label->is_string()
                                                  ? std::string_view(label->get_ref<const std::string&>())
                                                  : std::string_view()));
    args::restore_runtime_output_keys(refusal, admission.call.binding.namespace_prefix);
    return end_with(admission, std::move(refusal));
  }
  return go_on();
}

Step classify_authority(Admission& admission) {
  admission.call.classification =
      authz::classify_tool_authorization(admission.canonical, admission.call.reviewed_arguments);
  return go_on();
}

Step check_process_control(Admission& admission) {
  AdmittedCall& call = admission.call;
  if (!authz::has_enforcement_adapter(call.classification, "process_control")) {
    return go_on();
  }
  const tool::CallContext& tool_context = admission.tool_context;
  auto described = call.tool->protected_resource_identity(tool_context, "process_control", call.reviewed_arguments);
  if (tool_context.stop.stop_requested()) {
    return cancelled();
  }
  if (described && *described) {
    const Json& value = **described;
    const Json fingerprint = value.is_object() && value.contains("fingerprint") ? value["fingerprint"] : Json();
    if (auto read = authz::process_fingerprint_from_json(fingerprint)) {
      call.process_fingerprint = std::move(*read);
    }
  }
  const authz::SessionAuthorizationContext& context = *admission.authority;
  call.launched_process_key = launched_process_registry_key(call.binding, context);
  if (call.process_fingerprint && admission.driver.launched != nullptr) {
    if (auto identity = authz::launched_process_identity(*call.process_fingerprint)) {
      call.launched_by_runtime = admission.driver.launched->is_launched_process(call.launched_process_key, *identity);
    }
  }
  if (context.permission_mode == authz::PermissionMode::standard && !call.launched_by_runtime) {
    return end_with(
        admission, contract::tool_refusal_result("foreign_process_termination_denied", kForeignProcessTerminationText));
  }
  if (call.launched_by_runtime && call.process_fingerprint) {
    admission.working["_protected_process_fingerprint"] = authz::process_identity_to_json(*call.process_fingerprint);
  }
  return go_on();
}

Step refuse_unbounded_script(Admission& admission) {
  if (authz::has_enforcement_adapter(admission.call.classification, "browser_unbounded_script") &&
      admission.authority->permission_mode != authz::PermissionMode::unrestricted) {
    return end_with(admission,
                    contract::tool_refusal_result("unbounded_operation_requires_unrestricted", kUnboundedScriptText));
  }
  return go_on();
}

Step require_os_prompt_attestation(Admission& admission) {
  const AdmittedCall& call = admission.call;
  if (!authz::has_enforcement_adapter(call.classification, "os_permission_prompt")) {
    return go_on();
  }
  const tool::CallContext& tool_context = admission.tool_context;
  const bool attested = call.tool->holds_standing_grant(tool_context, "os_permission_prompt", call.reviewed_arguments);
  if (tool_context.stop.stop_requested()) {
    return cancelled();
  }
  if (!attested) {
    return end_with(admission, contract::tool_refusal_result("os_permission_prompt_requires_trusted_host",
                                                             kOsPermissionPromptText));
  }
  return go_on();
}

Step guard_configuration_keys(Admission& admission) {
  if (guards_configuration_keys(facts_of(admission))) {
    if (auto refusal = set_config_guard(admission.working)) {
      return end_with(admission, std::move(*refusal));
    }
  }
  return go_on();
}

Step report_schema_finding(Admission& admission) {
  const std::string& canonical = admission.canonical;
  if (admission.schema_finding) {
    return end_with(admission, contract::tool_refusal_result("invalid_arguments",
                                                             canonical + ": unknown " + *admission.schema_finding));
  }
  if (admission.schema_violation) {
    // The invalid-arguments result of a tool's own argument reader: the
    // text "<tool>: invalid arguments…", {"code", "tool", "detail"}.
    const std::string& violation = *admission.schema_violation;
    std::string_view detail = violation;
    for (std::string_view lead : {std::string_view("invalid arguments: "), std::string_view("invalid arguments ")}) {
      if (detail.starts_with(lead)) {
        detail.remove_prefix(lead.size());
        break;
      }
    }
    return end_with(admission,
                    text_error_with_detail(canonical + ": " + violation, "invalid_arguments", canonical, detail));
  }
  return go_on();
}

Step read_ui_tree_revision(Admission& admission) {
  const ToolFacts* facts = facts_of(admission);
  if (facts == nullptr || !facts->accepts_ui_tree_revision.value) {
    return go_on();
  }
  auto revision = args::parse_ui_tree_revision(admission.canonical, admission.working);
  if (!revision) {
    return end_with(admission, std::move(revision.error()));
  }
  admission.call.ui_tree_revision = *revision;
  admission.working.erase("ui_tree_revision");
  return go_on();
}

Step take_session_lease(Admission& admission) {
  const ToolFacts* facts = facts_of(admission);
  // A tool without a record (an embedder's own) is bound to a session.
  const bool binds = facts == nullptr || facts->session_binding.value;
  if (!binds || starts_session(facts)) {
    return go_on();
  }
  const DriverContext& driver = admission.driver;
  AdmittedCall& call = admission.call;
  const session::CallSessionIdentity& binding = call.binding;
  if (!binding.session_label) {
    return end_with(admission, contract::tool_refusal_result("session_unavailable", kNoLifecycleIdentityText));
  }
  if (driver.sessions == nullptr) {
    return end_with(admission, contract::tool_refusal_result("session_unavailable", session::kSessionUnavailableText));
  }
  session::SessionLeaseRequest lease_request;
  lease_request.label = *binding.session_label;
  lease_request.public_label = public_label(binding);
  if (binding.transport_label) {
    lease_request.transport_id = *binding.transport_label;
  }
  const auto [transport_kind, client_kind] = args::transport_kind_of_session_id(
      binding.transport_label ? std::string_view(*binding.transport_label) : std::string_view());
  lease_request.transport_kind = transport_kind;
  lease_request.client_kind = client_kind;
  lease_request.idle_limit = bound_idle_limit(admission.request.authority);
  auto lease = session::acquire_session_lease(*driver.sessions, lease_request);
  if (!lease) {
    return end_with(admission, session::session_lease_refusal(lease.error(), public_label(binding)));
  }
  call.lease.emplace(std::move(*lease));
  return go_on();
}

}  // namespace admission_steps

std::expected<AdmissionOutcome, Cancelled> admit_tool_call(const DriverContext& driver, ToolCallRequest request,
                                                           const tool::CallContext& tool_context) {
  admission_steps::Admission admission(driver, request, tool_context);
  for (const admission_steps::AdmissionStep step : admission_steps::kAdmissionSteps) {
    switch (step(admission)) {
      case StepEnd::next:
        continue;
      case StepEnd::ended:
        return AdmissionOutcome(std::move(*admission.ending));
      case StepEnd::cancelled:
        return std::unexpected(Cancelled{});
    }
  }
  admission.call.working_arguments = std::move(admission.working);
  return AdmissionOutcome(std::move(admission.call));
}

}  // namespace zor::driver::core::pipeline
