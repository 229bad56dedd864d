#include "driver/core/authz/call_authorization.h"

#include <array>
#include <limits>
#include <optional>
#include <utility>
#include <variant>

#include "driver/core/consent/approvals.h"
#include "driver/core/manifest/attestation.h"
#include "driver/core/manifest/capability_manifest.h"
#include "driver/core/tool/descriptor.h"
#include "platform/processes.h"

namespace zor::driver::core::authz {

namespace {

// The tools that act on, or read, one process named by `pid` (their
// records say so).
bool authz_guards_own_process(std::string_view tool) {
  return contract::tool_fact(tool, &contract::ToolFacts::guards_own_process, false);
}

// Whether the arguments name the process `own` by a JSON integer `pid`. A
// negative pid, one above 2^63 - 1, a float (42.5, and 12.0 too: pids are
// integers) or any other value names no process.
bool authz_targets_own_process(const Json& arguments, platform::ProcessId own) {
  const Json* pid = find_member(arguments, "pid");
  if (pid == nullptr) {
    return false;
  }
  if (pid->is_number_unsigned()) {
    const auto value = pid->get<std::uint64_t>();
    return value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) && value == own;
  }
  if (pid->is_number_integer()) {
    const auto value = pid->get<std::int64_t>();
    return value >= 0 && static_cast<std::uint64_t>(value) == own;
  }
  return false;
}

// The arguments as the policies see them: every top-level member whose name
// begins with "_" left out, the others in their order.
Json authz_policy_arguments(const Json& arguments) {
  if (!arguments.is_object()) {
    return arguments;
  }
  Json visible = Json::object();
  for (auto it = arguments.begin(); it != arguments.end(); ++it) {
    if (!it.key().starts_with('_')) {
      visible[it.key()] = it.value();
    }
  }
  return visible;
}

// The failed load of a slot, if it failed.
const policy::PolicyLoadFailed* authz_failed_load(const policy::PolicySlot* slot) {
  return slot != nullptr ? std::get_if<policy::PolicyLoadFailed>(slot) : nullptr;
}

// The loaded policy of a slot, or null when the slot holds none.
const policy::PermissionPolicy* authz_loaded_policy(const policy::PolicySlot* slot) {
  if (slot == nullptr) {
    return nullptr;
  }
  const auto* loaded = std::get_if<policy::LoadedPermissionPolicy>(slot);
  return loaded != nullptr ? loaded->policy.get() : nullptr;
}

std::optional<AuthorizationError> authz_evaluate_policy(const policy::PermissionPolicy* policy,
                                                        std::string_view prefix, std::string_view tool,
                                                        const Json& arguments,
                                                        const policy::PolicyEvaluation& evaluation) {
  if (policy == nullptr) {
    return std::nullopt;
  }
  policy::PolicyDecision decision = policy->evaluate(tool, arguments, evaluation);
  switch (decision.kind) {
    case policy::PolicyDecision::Kind::allow:
      return std::nullopt;
    case policy::PolicyDecision::Kind::deny:
      return AuthorizationError::permission_denied(std::string(prefix) + decision.message);
    case policy::PolicyDecision::Kind::error:
      break;
  }
  return AuthorizationError::policy_evaluation(std::string(prefix) + decision.message);
}

constexpr std::string_view kAuthzManagedPrefix = "managed policy: ";
constexpr std::string_view kAuthzUserPrefix = "user policy: ";

std::expected<RiskClassification, AuthorizationError> authz_check(std::string_view tool, const Json& arguments,
                                                                  const SessionAuthorizationContext& context,
                                                                  platform::Processes& processes,
                                                                  const PermissionPolicies* given,
                                                                  const policy::PolicyEvaluation& evaluation) {
  using Denied = std::unexpected<AuthorizationError>;

  // 1. The driver's own process.
  if (authz_guards_own_process(tool) && arguments.is_object() &&
      authz_targets_own_process(arguments, processes.current_process_id())) {
    return Denied(AuthorizationError::permission_denied(std::string(kOwnProcessRefusalText)));
  }

  // 2. The session's authorization.
  if (context.authorization == nullptr ||
      session_authorization_current_state(*context.authorization).kind != SessionAuthorizationState::Kind::active) {
    return Denied(AuthorizationError::permission_denied(std::string(kAuthorizationLapsedText)));
  }

  // 3. Loading, on first use for the process's policies.
  const PermissionPolicies policies = given != nullptr ? *given : configured_permission_policies();
  if (const auto* failed = authz_failed_load(policies.managed)) {
    return Denied(AuthorizationError::policy_loading(std::string(kAuthzManagedPrefix) + failed->message));
  }
  if (const auto* failed = authz_failed_load(policies.user)) {
    return Denied(AuthorizationError::policy_loading(std::string(kAuthzUserPrefix) + failed->message));
  }

  // 4. Evaluation, managed first; both must allow.
  const std::string_view policy_name = tool::policy_tool_name(tool);
  const policy::PermissionPolicy* managed = authz_loaded_policy(policies.managed);
  const policy::PermissionPolicy* user = authz_loaded_policy(policies.user);
  if (managed != nullptr || user != nullptr) {
    const Json visible = authz_policy_arguments(arguments);
    if (auto refused = authz_evaluate_policy(managed, kAuthzManagedPrefix, policy_name, visible, evaluation)) {
      return Denied(std::move(*refused));
    }
    if (auto refused = authz_evaluate_policy(user, kAuthzUserPrefix, policy_name, visible, evaluation)) {
      return Denied(std::move(*refused));
    }
  }

  // 5. Risk: "run_actions" is read as "run_steps", "type_text_chars" keeps
  // its own (identical) entry.
  const std::string_view risk_name = tool == "run_actions" ? std::string_view("run_steps") : tool;
  const RiskClassification risk = classify_call_risk(risk_name, arguments);
  if (risk.risk_class == RiskClass::unclassified) {
    return Denied(AuthorizationError::permission_denied("tool '" + std::string(risk_name) +
                                                        "' has no reviewed risk classification"));
  }

  // 6. Bounded mode lives inside a manifest.
  const CapabilityManifest* manifest = context.manifest.get();
  if (context.permission_mode == PermissionMode::bounded && manifest == nullptr) {
    return Denied(AuthorizationError::policy_loading(std::string(kBoundedModeWithoutManifestText)));
  }

  // 7. The manifest, in any mode, when one is bound.
  if (manifest != nullptr) {
    if (auto alive = manifest::check_manifest_expiry(*manifest, context.permission_mode,
                                                     context.authorization->clock());
        !alive) {
      return Denied(AuthorizationError::permission_denied(std::move(alive.error())));
    }
    switch (manifest::manifest_tool_decision(*manifest, risk_name)) {
      case manifest::ManifestToolDecision::allowed:
        break;
      case manifest::ManifestToolDecision::denied:
        return Denied(AuthorizationError::permission_denied("capability manifest denies tool '" +
                                                            std::string(risk_name) + "'"));
      case manifest::ManifestToolDecision::outside:
        return Denied(AuthorizationError::permission_denied("tool '" + std::string(risk_name) +
                                                            "' is outside the capability manifest"));
    }
    if (auto inside = manifest::attest_bounded_browser_or_launch(*manifest, risk_name, arguments); !inside) {
      return Denied(AuthorizationError::permission_denied(std::move(inside.error())));
    }
  }

  return risk;
}

}  // namespace

PermissionPolicies configured_permission_policies() {
  return {&policy::configured_permission_policy(policy::PolicySource::managed),
          &policy::configured_permission_policy(policy::PolicySource::user)};
}

std::string authorization_error_text(const AuthorizationError& error) {
  switch (error.kind()) {
    case AuthorizationError::Kind::permission_denied:
      return "Permission denied: " + error.text();
    case AuthorizationError::Kind::policy_evaluation:
      return "Policy evaluation error: " + error.text();
    case AuthorizationError::Kind::policy_loading:
      break;
  }
  return "Policy loading error: " + error.text();
}

std::expected<RiskClassification, AuthorizationError> authorize_tool_call(std::string_view tool,
                                                                          const Json& arguments,
                                                                          const SessionAuthorizationContext& context,
                                                                          platform::Processes& processes) {
  return authz_check(tool, arguments, context, processes, nullptr, policy::PolicyEvaluation{});
}

std::expected<RiskClassification, AuthorizationError> authorize_tool_call(
    std::string_view tool, const Json& arguments, const SessionAuthorizationContext& context,
    platform::Processes& processes, const PermissionPolicies& policies, const policy::PolicyEvaluation& evaluation) {
  return authz_check(tool, arguments, context, processes, &policies, evaluation);
}

contract::ToolResult permission_denied_refusal(std::string_view message) {
  return contract::tool_refusal_result("permission_denied", message);
}

contract::ToolResult authorization_failure_refusal(consent::ConfirmationError failure) {
  return contract::tool_refusal_result(failure.refusal_code(), failure.message());
}

}  // namespace zor::driver::core::authz
