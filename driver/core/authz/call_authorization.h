#pragma once

// Whether one tool call may run at all: the check every call passes after
// its target was read and before it is bound to its session, and the
// refusals that turn its failures, and those of consent and confirmation,
// into results.
//
// `authorize_tool_call` applies, in this order, and the first failure ends
// it:
//   1. calls aimed at the driver's own process are refused (for the tools
//      that act on or read a process by its `pid`);
//   2. the session's authorization record must still be active;
//   3. both permission policies must have loaded (managed first);
//   4. both present policies must allow the call (managed first), seeing
//      the policy name of the tool ("run_actions" as "run_steps",
//      "type_text_chars" as "type_text") and the arguments without their
//      driver-internal "_" members;
//   5. the call must have a reviewed risk class;
//   6. bounded mode needs a capability manifest;
//   7. a bound manifest must be alive, allow the tool and hold the call's
//      navigation, attachment or launch.
// Success carries the call's risk classification.
//
// The policies are the process's (loaded once, at the first authorization,
// a failed load kept like a success) unless a caller hands in its own.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/authz/call_risk.h"
#include "driver/core/authz/session_authorization.h"
#include "driver/core/policy/loading.h"

namespace zor::platform {
class Processes;
}  // namespace zor::platform

namespace zor::driver::core::consent {
class ConfirmationError;
}  // namespace zor::driver::core::consent

namespace zor::driver::core::authz {

// The two permission policy slots a call is checked against, managed first.
// A null pointer is a source that is not configured.
struct PermissionPolicies {
  const policy::PolicySlot* managed = nullptr;
  const policy::PolicySlot* user = nullptr;
};

// The process's slots (`policy::configured_permission_policy`), each loaded
// from its environment variable on first use and kept for the process's
// life.
PermissionPolicies configured_permission_policies();

class AuthorizationError {
 public:
  enum class Kind : std::uint8_t { permission_denied, policy_evaluation, policy_loading };

  static AuthorizationError permission_denied(std::string text) {
    return AuthorizationError(Kind::permission_denied, std::move(text));
  }
  static AuthorizationError policy_evaluation(std::string text) {
    return AuthorizationError(Kind::policy_evaluation, std::move(text));
  }
  static AuthorizationError policy_loading(std::string text) {
    return AuthorizationError(Kind::policy_loading, std::move(text));
  }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  bool operator==(const AuthorizationError&) const = default;

 private:
  AuthorizationError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

// "Permission denied: ", "Policy evaluation error: " or
// "Policy loading error: ", then the error's text.
std::string authorization_error_text(const AuthorizationError& error);

// The texts of the checks that are the driver's own.
inline constexpr std::string_view kOwnProcessRefusalText =
    "Zor Driver refuses operations that target its own authorization process";
inline constexpr std::string_view kAuthorizationLapsedText = "authorization context expired";
inline constexpr std::string_view kBoundedModeWithoutManifestText = "bounded mode capability manifest is unavailable";

// The check above. `tool` is the canonical name (the aliases are also read
// as the names they stand for). `processes` answers the driver's own
// process id; `policies`, when given, replaces the process's policies (which
// are loaded only once a call reaches the policy step). A context without an
// authorization record has no authority: it fails as a lapsed one. The
// manifest's lifetime is read on the clock of the context's record.
// `evaluation` carries the call's stop token and the clock policy time
// limits run on into every policy decision: a stopped call's evaluation
// ends early with a policy evaluation error, which the caller reports as
// the stop it is.
std::expected<RiskClassification, AuthorizationError> authorize_tool_call(std::string_view tool,
                                                                          const Json& arguments,
                                                                          const SessionAuthorizationContext& context,
                                                                          platform::Processes& processes);
std::expected<RiskClassification, AuthorizationError> authorize_tool_call(
    std::string_view tool, const Json& arguments, const SessionAuthorizationContext& context,
    platform::Processes& processes, const PermissionPolicies& policies,
    const policy::PolicyEvaluation& evaluation = {});

// The "permission_denied" refusal: the message as the one text item and
// {"status":"refused","refusal":{"code":"permission_denied","message":…}}.
contract::ToolResult permission_denied_refusal(std::string_view message);

// A failed consent or confirmation as a refusal: its display text, under
// the code of its kind ("authorization_required", "authorization_declined",
// "authorization_canceled", "authorization_host_failed",
// "authorization_scope_mismatch", "authorization_expired",
// "bounded_resource_outside_manifest"); a host refusal keeps the host's own
// code when it gave one.
contract::ToolResult authorization_failure_refusal(consent::ConfirmationError failure);

}  // namespace zor::driver::core::authz
