#pragma once

// Confirming the three protected operations whose exact target only the tool
// can prove: resolving a page-owned browser dialog, input into an
// authenticated browser tab, and terminating a process. Before such a call
// is dispatched, the tool describes the target and consent is asked for that
// description; just before dispatch the tool proves that the target is still
// the one confirmed, and a target that changed withdraws the approval given
// for it.
//
// Also the session registry query made just before dispatch of a call that
// holds a session lease.

#include <expected>
#include <optional>
#include <string_view>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/authz/adapters.h"
#include "driver/core/authz/session_authorization.h"

namespace zor::driver::core::tool {
class Tool;
struct CallContext;
}  // namespace zor::driver::core::tool

namespace zor::driver::core::consent {
class ConsentState;
class LaunchedProcessRegistry;
}  // namespace zor::driver::core::consent

namespace zor::driver::core::session {
class SessionRegistry;
}  // namespace zor::driver::core::session

namespace zor::driver::core::confirm {

// One exact operation as consent asks about it. The title alone is the
// request's summary.
struct ExactOperation {
  std::string_view operation;  // the enforcement adapter id
  authz::SecondsNanos idle_lifetime;
  authz::SecondsNanos absolute_lifetime;
  std::string_view title;
  authz::RiskClass risk_class = authz::RiskClass::unclassified;
};

// "browser_consequential_action", "browser_bound_input" or
// "process_control"; none for any other name.
const ExactOperation* find_exact_operation(std::string_view operation);

// What the exact-operation steps use of the driver.
struct ExactOperationServices {
  consent::ConsentState& consent;
  // The processes this runtime launched; none: no process is driver-owned.
  consent::LaunchedProcessRegistry* launched_processes = nullptr;
};

// The confirmed value: null when nothing was confirmed (unrestricted mode
// without a manifest), else the tool's description, with "driver_owned" for
// process control.
//  - the tool's description error refuses with its own code, else
//    "protected_resource_scope_invalid"; no description refuses with "the
//    concrete tool cannot attest an exact protected resource scope";
//  - process control: "driver_owned" is true exactly when "/fingerprint/pid"
//    is a non-negative JSON integer, the call has a session label and this
//    runtime launched that pid under that label; it is appended, or
//    replaced where it stands, in an object description;
//  - then operator consent for the operation; its refusal ends the call.
// The call's session binding, stop token and deadline come from `call`.
std::expected<Json, contract::ToolResult> check_protected_resource_scope(
    const ExactOperationServices& services, const tool::Tool& tool, const tool::CallContext& call,
    const ExactOperation& operation, const Json& arguments, const authz::SessionAuthorizationContext& context);

// Success when nothing needs proving (unrestricted mode without a manifest)
// or the tool proves the target unchanged. The tool is given the confirmed
// value without "driver_owned" (the last member takes its place). A failure
// revokes the approval cached for the confirmed value as confirmed, then
// refuses with the tool's code, else "protected_resource_scope_stale".
std::expected<void, contract::ToolResult> check_protected_resource_stale(
    const ExactOperationServices& services, const tool::Tool& tool, const tool::CallContext& call,
    std::string_view operation, const Json& arguments, const authz::SessionAuthorizationContext& context,
    const Json& confirmed);

// True when the registry holds the label as ending (its clean-up running) or
// ended; false when it is live or absent. One lookup under the registry's
// lock.
bool session_ending(session::SessionRegistry& sessions, std::string_view label);

// `object` without the member `key`: the last member moves into its place.
// Anything but an object, or an object without the member, is unchanged.
void remove_member_moving_last(Json& object, std::string_view key);

}  // namespace zor::driver::core::confirm
