#pragma once

// The entry of calls that tools make themselves: the steps of `run_steps`,
// the driver calls of a script, replayed actions. Such a call does not pass
// the permission gate; this entry decides under which authority it runs
// and keeps it inside its caller's session, then hands it to the
// post-action wait.
//
// - Inherited authority: a tool making a nested call passes the
//   `tool::CallContext` it received. The nested call runs under that
//   context's authority, connection, stop token, deadline and batch-step
//   flag, with the caller's bound session, connection label and options,
//   except that it never receives native window pixels. Members of its
//   arguments whose names start with "_" are removed (order kept), so a
//   step cannot hand a nested call internal arguments. When the authority
//   belongs to one session (its public session label), the call is
//   confined to it: it must have object arguments, a "session" string
//   naming another label is refused, and "session" is set to the label.
// - Own authority: a nested call made outside any call (no calling
//   context) runs under a context derived anew, for every such call, from
//   the process's authorization configuration. The configuration is loaded
//   once per process; a failed load is kept, so every such call is refused
//   with the same text. The arguments pass unchanged; the sequence's
//   session binding decides.
//
// Refusals of this entry leave before the post-action wait: they carry no
// recovery or batching advice.

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/authz/permission_modes.h"
#include "driver/core/pipeline/call_state.h"
#include "driver/core/pipeline/driver_context.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::pipeline {

inline constexpr std::string_view kNestedObjectRequiredText = "session-bound nested actions require an object argument";
inline constexpr std::string_view kNestedSessionMismatchText =
    "nested action session does not match the bound authorization context";
inline constexpr std::string_view kInvalidAuthorizationConfigPrefix = "authorization configuration is invalid: ";

// The configuration own-authority calls derive their context from: the
// process's permission mode and policy digests, as a runtime ceiling.
using AuthorizationConfig = authz::RuntimeAuthorizationCeiling;

// Loads the configuration once and keeps the outcome, a failure included.
// The mutex is held for the load and for taking a reference or a copy.
class AuthorizationConfigCache {
 public:
  using Loader = std::function<std::expected<AuthorizationConfig, std::string>()>;
  using Deriver = std::function<authz::ContextOutcome(const AuthorizationConfig&)>;

  AuthorizationConfigCache(Loader load, Deriver derive) : load_(std::move(load)), derive_(std::move(derive)) {}
  AuthorizationConfigCache(const AuthorizationConfigCache&) = delete;
  AuthorizationConfigCache& operator=(const AuthorizationConfigCache&) = delete;

  // The kept configuration, or the kept message of its failed load.
  std::expected<std::shared_ptr<const AuthorizationConfig>, std::string> config();
  // A context derived anew from `config`.
  authz::ContextOutcome derive(const AuthorizationConfig& config) const { return derive_(config); }

 private:
  Loader load_;
  Deriver derive_;
  std::mutex mutex_;
  std::variant<std::monostate, std::shared_ptr<const AuthorizationConfig>, std::string> slot_;
};

// The process's: the environment's runtime ceiling, and the environment's
// mode and manifest checked against it.
AuthorizationConfigCache& process_authorization_config_cache();

// Runs a nested call. `calling` is the context of the tool that makes the
// call, or null for a call made outside any call; `configs` serves the
// latter (null: the process's cache).
std::expected<contract::ToolResult, Cancelled> bind_nested_action_to_session(
    const DriverContext& driver, std::string tool_name, Json arguments, const tool::CallContext* calling,
    AuthorizationConfigCache* configs = nullptr);

}  // namespace zor::driver::core::pipeline
