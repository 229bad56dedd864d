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
#include "driver/core/pipeline/completion.h"
#include "driver/core/pipeline/consent_phase.h"
#include "driver/core/session/admission.h"
#include "driver/core/session/capture_scope_check.h"
#include "driver/core/snapshot/store_registry.h"
#include "driver/core/targeting/element_token_process.h"
#include "driver/core/tool/input_schema.h"

namespace zor::driver::core::pipeline {

namespace {

using contract::ToolResult;

// Removes every member whose key begins with "_"; the others keep their
// order.
void strip_caller_internal_arguments(Json& arguments) {
  if (!arguments.is_object()) {
    return;
  }
  Json kept = Json::object();
  for (auto& [key, value] : arguments.items()) {
    if (!key.starts_with('_')) {
      kept[key] = std::move(value);
    }
  }
  arguments = std::move(kept);
}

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
  if (requested == "run_actions") {
    return "run_steps";
  }
  if (requested == "type_text_chars") {
    return "type_text";
  }
  return requested;
}

ToolResult text_error_with_detail(std::string text, std::string_view code, std::string_view tool,
                                  std::string_view detail) {
  return contract::tool_result_set_structured(contract::tool_error_result_from_string(std::move(text)),
                                              Json{{"code", code}, {"tool", tool}, {"detail", detail}});
}

std::expected<AdmissionOutcome, Cancelled> admit_tool_call(const DriverContext& driver, ToolCallRequest request,
                                                           const tool::CallContext& tool_context) {
  Json& working = request.arguments;
  // 0. Internal arguments reach a tool only as the driver writes them.
  strip_caller_internal_arguments(working);

  // 1-2. The runtime and the authorization record must still be active. A
  // call without a record has no authority and fails as a lapsed one.
  const CallAuthority& authority = request.authority;
  if (!authority.context) {
    return authorization_lapsed_refusal();
  }
  const authz::SessionAuthorizationContext& context = *authority.context;
  if (driver.revoked != nullptr && driver.revoked->contains(authz::runtime_id_hex(context))) {
    return contract::tool_refusal_result("authorization_suspended", kRevokedRuntimeText);
  }
  if (!context.authorization) {
    return authorization_lapsed_refusal();
  }
  if (auto refusal =
          tool::refuse_if_authorization_revoked(authz::session_authorization_current_state(*context.authorization))) {
    return std::move(*refusal);
  }

  // 3. Aliases.
  const std::string canonical(canonical_tool_name(request.tool_name));
  if (request.tool_name == "type_text_chars" && driver.diagnostics) {
    driver.diagnostics(kTypeTextCharsNotice);
  }

  // 4. Lookup.
  const tool::RegisteredTool* registered = driver.tools ? driver.tools->find(canonical) : nullptr;
  if (registered == nullptr) {
    return contract::tool_error_result_from_string("Unknown tool: " + canonical);
  }
  std::shared_ptr<tool::Tool> tool = registered->tool();

  // 5. Shape, types, delivery mode, normalisation.
  if (!working.is_object()) {
    return text_error_with_detail(canonical + ": invalid arguments: expected a JSON object", "invalid_arguments",
                                  canonical, "arguments must be a JSON object");
  }
  const tool::ToolDefinition& definition = tool->definition();
  tool::coerce_string_arguments_to_schema_types(definition.input_schema, working);
  tool::normalize_delivery_mode_argument(definition, working);
  if (auto normalized = args::normalize_tool_arguments(canonical, working); !normalized) {
    return text_error_with_detail(canonical + ": " + normalized.error(), "invalid_arguments", canonical,
                                  normalized.error());
  }

  // 6. The schema finding waits for step 18. The declared names come from
  // the registry, derived once per registered tool.
  std::optional<std::string> schema_finding =
      args::check_arguments_against_schema(definition.name, registered->declared_arguments(), working);
  // Arguments that name only declared keys are checked against the rest of
  // the published schema too, with the compiled schema the registry keeps;
  // a schema that cannot be compiled refuses the call rather than letting
  // its arguments through unchecked.
  std::optional<std::string> schema_violation;
  if (!schema_finding) {
    const auto& compiled = registered->compiled_input_schema();
    schema_violation = compiled ? args::check_arguments_in_full(*compiled, working)
                                : std::optional<std::string>("input schema is unusable: " + compiled.error());
  }

  // 7-8. Target and desktop delivery.
  if (auto refusal = args::parse_window_or_desktop_target(canonical, working)) {
    return std::move(*refusal);
  }
  if (auto refusal = args::refuse_background_desktop_delivery(canonical, working)) {
    return std::move(*refusal);
  }

  // 8a. The process an element token points into, for a tool that takes
  // tokens: every check by pid from here on sees it.
  if (declares_element_token(registered->declared_arguments()) && targeting::names_element_by_token_only(working)) {
    const std::optional<std::string> label =
        session::resolve_call_session(request.bound_session, canonical, working, context.runtime_id,
                                      request.transport_label)
            .session_label;
    const std::shared_ptr<snapshot::SnapshotStore> store =
        snapshot::registered_snapshot_store(tool_context.connection_key_or_legacy());
    if (auto refusal = targeting::settle_element_token_pid(store.get(), working, label)) {
      return std::move(*refusal);
    }
  }

  // 9. Authorization.
  if (driver.processes == nullptr) {
    return authz::permission_denied_refusal("Permission denied: the driver's process identity is unavailable");
  }
  const authz::PermissionPolicies policies =
      driver.policies ? *driver.policies : authz::configured_permission_policies();
  // The policies decide on the paths a file transfer will use.
  SettledTransferPaths transfer_paths = settle_transfer_paths(driver, canonical, working, context, policies);
  // A policy evaluation ends early on the call's stop request; the error it
  // ends with is that stop, not a finding about the call.
  const policy::PolicyEvaluation evaluation{driver.clock, tool_context.stop};
  if (auto authorized =
          authz::authorize_tool_call(canonical, working, context, *driver.processes, policies, evaluation);
      !authorized) {
    if (authorized.error().kind() == authz::AuthorizationError::Kind::policy_evaluation &&
        tool_context.stop.stop_requested()) {
      return std::unexpected(Cancelled{});
    }
    return authz::permission_denied_refusal(authz::authorization_error_text(authorized.error()));
  }

  // 10. Reviewed copy, binding, internal arguments.
  AdmittedCall call;
  call.requested_name = request.tool_name;
  call.canonical_name = canonical;
  call.tool = tool;
  call.reviewed_arguments = working;
  call.transfer_paths = std::move(transfer_paths);
  call.binding = session::resolve_call_session(request.bound_session, canonical, call.reviewed_arguments,
                                               context.runtime_id, request.transport_label);
  args::apply_internal_call_arguments(
      working, call.binding, *context.authorization, authority.bound,
      args::InternalCallOptions{request.options.browser_download_host_approved, request.options.native_window_pixels});
  session::update_overlay_exclusion(request.options.overlay_mode, working);

  const std::string& prefix = call.binding.namespace_prefix;
  const auto public_label = [&]() -> std::optional<std::string_view> {
    if (call.binding.public_label) {
      return std::string_view(*call.binding.public_label);
    }
    return std::nullopt;
  };

  // 11. A named session that has ended.
  if (driver.sessions != nullptr && call.binding.session_label && canonical != "end_session" &&
      canonical != "start_session" && driver.sessions->session_is_ended(*call.binding.session_label)) {
    std::optional<std::string_view> transport;
    if (call.binding.transport_label) {
      transport = *call.binding.transport_label;
    }
    if (auto state = session::session_termination_state(*driver.sessions, *call.binding.session_label, transport)) {
      ToolResult refusal = session::session_termination_refusal(*state, public_label());
      args::restore_runtime_output_keys(refusal, prefix);
      return refusal;
    }
  }

  // 12. The retired capture scope.
  if (driver.sessions != nullptr) {
    if (auto failure = session::check_capture_scope_enabled(*driver.sessions, canonical, working)) {
      const Json* label = working.contains("session") ? &working["session"] : nullptr;
      ToolResult refusal = contract::tool_result_set_structured(
          contract::tool_error_result_from_string(failure->message),
          session::capture_scope_refusal_detail(failure->code, failure->scope,
                                                label != nullptr && label->is_string()
                                                    ? std::string_view(label->get_ref<const std::string&>())
                                                    : std::string_view()));
      args::restore_runtime_output_keys(refusal, prefix);
      return refusal;
    }
  }

  // 13. Classification.
  call.classification = authz::classify_tool_authorization(canonical, call.reviewed_arguments);

  // 14. Process control: only a process this runtime launched may be ended
  // in standard mode.
  if (authz::has_enforcement_adapter(call.classification, "process_control")) {
    auto described = tool->protected_resource_identity(tool_context, "process_control", call.reviewed_arguments);
    if (tool_context.stop.stop_requested()) {
      return std::unexpected(Cancelled{});
    }
    if (described && *described) {
      const Json& value = **described;
      const Json fingerprint = value.is_object() && value.contains("fingerprint") ? value["fingerprint"] : Json();
      if (auto read = authz::process_fingerprint_from_json(fingerprint)) {
        call.process_fingerprint = std::move(*read);
      }
    }
    call.launched_process_key = launched_process_registry_key(call.binding, context);
    if (call.process_fingerprint && driver.launched != nullptr) {
      if (auto identity = authz::launched_process_identity(*call.process_fingerprint)) {
        call.launched_by_runtime = driver.launched->is_launched_process(call.launched_process_key, *identity);
      }
    }
    if (context.permission_mode == authz::PermissionMode::standard && !call.launched_by_runtime) {
      return contract::tool_refusal_result("foreign_process_termination_denied", kForeignProcessTerminationText);
    }
    if (call.launched_by_runtime && call.process_fingerprint) {
      working["_protected_process_fingerprint"] = authz::process_identity_to_json(*call.process_fingerprint);
    }
  }

  // 15. Unbounded page scripting.
  if (authz::has_enforcement_adapter(call.classification, "browser_unbounded_script") &&
      context.permission_mode != authz::PermissionMode::unrestricted) {
    return contract::tool_refusal_result("unbounded_operation_requires_unrestricted", kUnboundedScriptText);
  }

  // 16. Operating-system permission prompts need the tool's attestation.
  if (authz::has_enforcement_adapter(call.classification, "os_permission_prompt")) {
    const bool attested = tool->holds_standing_grant(tool_context, "os_permission_prompt", call.reviewed_arguments);
    if (tool_context.stop.stop_requested()) {
      return std::unexpected(Cancelled{});
    }
    if (!attested) {
      return contract::tool_refusal_result("os_permission_prompt_requires_trusted_host", kOsPermissionPromptText);
    }
  }

  // 17. Configuration keys that set_config no longer or never takes.
  if (canonical == "set_config") {
    if (auto refusal = set_config_guard(working)) {
      return std::move(*refusal);
    }
  }

  // 18. The schema finding.
  if (schema_finding) {
    return contract::tool_refusal_result("invalid_arguments", canonical + ": unknown " + *schema_finding);
  }
  if (schema_violation) {
    // The invalid-arguments result of a tool's own argument reader: the
    // text "<tool>: invalid arguments…", {"code", "tool", "detail"}.
    std::string_view detail = *schema_violation;
    for (std::string_view lead : {std::string_view("invalid arguments: "), std::string_view("invalid arguments ")}) {
      if (detail.starts_with(lead)) {
        detail.remove_prefix(lead.size());
        break;
      }
    }
    return text_error_with_detail(canonical + ": " + *schema_violation, "invalid_arguments", canonical, detail);
  }

  // 19. The tree revision the call was made against.
  if (tool::accepts_ui_tree_revision(canonical)) {
    auto revision = args::parse_ui_tree_revision(canonical, working);
    if (!revision) {
      return std::move(revision.error());
    }
    call.ui_tree_revision = *revision;
    working.erase("ui_tree_revision");
  }

  // 20. The session lease.
  if (session::requires_session_binding(canonical) && canonical != "start_session") {
    if (!call.binding.session_label) {
      return contract::tool_refusal_result("session_unavailable", kNoLifecycleIdentityText);
    }
    if (driver.sessions == nullptr) {
      return contract::tool_refusal_result("session_unavailable", session::kSessionUnavailableText);
    }
    session::SessionLeaseRequest lease_request;
    lease_request.label = *call.binding.session_label;
    lease_request.public_label = public_label();
    if (call.binding.transport_label) {
      lease_request.transport_id = *call.binding.transport_label;
    }
    const auto [transport_kind, client_kind] = args::transport_kind_of_session_id(
        call.binding.transport_label ? std::string_view(*call.binding.transport_label) : std::string_view());
    lease_request.transport_kind = transport_kind;
    lease_request.client_kind = client_kind;
    lease_request.idle_limit = bound_idle_limit(authority);
    auto lease = session::acquire_session_lease(*driver.sessions, lease_request);
    if (!lease) {
      return session::session_lease_refusal(lease.error(), public_label());
    }
    call.lease.emplace(std::move(*lease));
  }

  call.working_arguments = std::move(working);
  return AdmissionOutcome(std::move(call));
}

}  // namespace zor::driver::core::pipeline
