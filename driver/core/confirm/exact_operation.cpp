#include "driver/core/confirm/exact_operation.h"

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "driver/core/authz/call_authorization.h"
#include "driver/core/authz/session_queries.h"
#include "driver/core/consent/approvals.h"
#include "driver/core/consent/launched_processes.h"
#include "driver/core/consent/operator_consent.h"
#include "driver/core/consent/scopes.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::confirm {
namespace {

constexpr std::array kExactOperations{
    ExactOperation{"browser_consequential_action",
                   {300, 0},
                   {1800, 0},
                   "Allow Zor to resolve this exact page-owned browser dialog",
                   authz::RiskClass::r3},
    ExactOperation{"browser_bound_input",
                   {1800, 0},
                   {28800, 0},
                   "Allow Zor to control this exact authenticated browser tab",
                   authz::RiskClass::r2},
    ExactOperation{"process_control",
                   {120, 0},
                   {600, 0},
                   "Allow Zor to force-terminate this exact process instance",
                   authz::RiskClass::r3},
};

constexpr std::string_view kProcessControl = "process_control";

bool confirms_nothing(const authz::SessionAuthorizationContext& context) {
  return context.permission_mode == authz::PermissionMode::unrestricted && context.manifest == nullptr;
}

std::unexpected<contract::ToolResult> refuse_with(const tool::ProtectedResourceError& error,
                                                  std::string_view default_code) {
  return std::unexpected(
      contract::tool_refusal_result(error.code ? std::string_view(*error.code) : default_code, error.message));
}

// "/fingerprint/pid" as a non-negative JSON integer that fits a signed
// 64-bit value.
std::optional<std::uint64_t> fingerprint_pid(const Json& value) {
  const Json* pid = find_member(find_member(&value, "fingerprint"), "pid");
  if (pid == nullptr) return std::nullopt;
  if (pid->is_number_unsigned()) {
    const auto n = pid->get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return n;
    return std::nullopt;
  }
  if (pid->is_number_integer() && pid->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(pid->get<std::int64_t>());
  }
  return std::nullopt;
}

// Launch records are kept under the runtime-scoped session label, the form
// the call's binding carries; a call without a label owns no process.
bool launched_by_runtime(const ExactOperationServices& services, const session::CallSessionIdentity& binding,
                         const Json& value) {
  const auto pid = fingerprint_pid(value);
  if (!pid || !binding.session_label || services.launched_processes == nullptr) {
    return false;
  }
  return services.launched_processes->has_launched_pid(*binding.session_label, *pid);
}

consent::ConsentWait wait_of(const tool::CallContext& call) { return consent::ConsentWait{call.stop, call.deadline}; }

session::CallSessionIdentity binding_of(const tool::CallContext& call) {
  return call.session ? *call.session : session::CallSessionIdentity{};
}

}  // namespace

const ExactOperation* find_exact_operation(std::string_view operation) {
  for (const ExactOperation& entry : kExactOperations) {
    if (entry.operation == operation) return &entry;
  }
  return nullptr;
}

void remove_member_moving_last(Json& object, std::string_view key) {
  if (!object.is_object()) return;
  const auto found = object.find(key);
  if (found == object.end()) return;
  // Members are a vector whose keys cannot be assigned: rebuild the object
  // with the last member in the removed one's place.
  const std::size_t at = static_cast<std::size_t>(std::distance(object.begin(), found));
  const std::size_t last = object.size() - 1;
  Json rebuilt = Json::object();
  std::size_t index = 0;
  Json* last_value = nullptr;
  std::string last_key;
  for (auto it = object.begin(); it != object.end(); ++it, ++index) {
    if (index == last) {
      last_key = it.key();
      last_value = &it.value();
    }
  }
  index = 0;
  for (auto it = object.begin(); it != object.end(); ++it, ++index) {
    if (index == at) {
      if (at != last) rebuilt[last_key] = std::move(*last_value);
    } else if (index != last) {
      rebuilt[it.key()] = std::move(it.value());
    }
  }
  object = std::move(rebuilt);
}

std::expected<Json, contract::ToolResult> check_protected_resource_scope(
    const ExactOperationServices& services, const tool::Tool& tool, const tool::CallContext& call,
    const ExactOperation& operation, const Json& arguments, const authz::SessionAuthorizationContext& context) {
  if (confirms_nothing(context)) {
    return Json(nullptr);
  }
  auto described = tool.protected_resource_identity(call, operation.operation, arguments);
  if (!described) {
    return refuse_with(described.error(), consent::kScopeInvalidCode);
  }
  if (!described->has_value()) {
    return std::unexpected(contract::tool_refusal_result(
        consent::kScopeInvalidCode, "the concrete tool cannot attest an exact protected resource scope"));
  }
  Json value = std::move(**described);
  const session::CallSessionIdentity binding = binding_of(call);
  if (operation.operation == kProcessControl && value.is_object()) {
    // Assigning an existing member replaces it where it stands; a new one is
    // appended.
    value["driver_owned"] = launched_by_runtime(services, binding, value);
  }

  consent::OperatorConsentCall request;
  request.subject = value;
  request.idle_lifetime = operation.idle_lifetime;
  request.absolute_lifetime = operation.absolute_lifetime;
  request.adapter_id = std::string(operation.operation);
  request.human_summary = std::string(operation.title);
  request.risk_class = operation.risk_class;
  auto outcome = consent::request_operator_consent(services.consent, context, binding, request, wait_of(call));
  if (!outcome) {
    return std::unexpected(authz::authorization_failure_refusal(std::move(outcome.error())));
  }
  return value;
}

std::expected<void, contract::ToolResult> check_protected_resource_stale(
    const ExactOperationServices& services, const tool::Tool& tool, const tool::CallContext& call,
    std::string_view operation, const Json& arguments, const authz::SessionAuthorizationContext& context,
    const Json& confirmed) {
  if (confirms_nothing(context)) {
    return {};
  }
  Json proof = confirmed;
  if (operation == kProcessControl) {
    remove_member_moving_last(proof, "driver_owned");
  }
  auto proved = tool.reprove_protected_resource(call, operation, arguments, proof);
  if (proved) {
    return {};
  }
  // The approval was given for the value as confirmed, "driver_owned"
  // included.
  (void)consent::revoke_cached_approvals(services.consent, binding_of(call), operation, confirmed);
  return refuse_with(proved.error(), "protected_resource_scope_stale");
}

bool session_ending(session::SessionRegistry& sessions, std::string_view label) {
  return authz::session_consent_state(sessions, label).state >= 2;
}

}  // namespace zor::driver::core::confirm
