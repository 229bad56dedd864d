#include "driver/core/authz/adapters.h"

#include <algorithm>
#include <array>
#include <vector>

namespace zor::driver::core::authz {
namespace {

using Texts = std::span<const std::string_view>;

// ---- Names, indexed by the enumerations' values -------------------------

constexpr std::array<std::string_view, 6> kRiskClassNames{"r0", "r1", "r2", "r3", "r4", "unclassified"};
constexpr std::array<std::string_view, 3> kRiskEnforcementNames{"active", "metadata_only", "not_exposed"};
constexpr std::array<std::string_view, 5> kProfileBehaviorClassNames{
    "routine", "grant_in_standard", "bounded_or_unrestricted", "unrestricted_only", "denied"};
constexpr std::array<std::string_view, 4> kModeBehaviorNames{"allow", "deny", "require_grant", "manifest"};

template <std::size_t N, typename E>
std::string_view name_of(const std::array<std::string_view, N>& names, E value, std::size_t fallback) {
  const auto index = static_cast<std::size_t>(value);
  return names[index < N ? index : fallback];
}

// ---- The class table ------------------------------------------------------

constexpr ModeBehavior kAllow = ModeBehavior::allow;
constexpr ModeBehavior kDeny = ModeBehavior::deny;
constexpr ModeBehavior kGrant = ModeBehavior::require_grant;
constexpr ModeBehavior kManifest = ModeBehavior::manifest;

// Indexed by ProfileBehaviorClass: standard, bounded, unrestricted.
constexpr std::array<BehaviorByMode, 5> kBehaviorByClass{{
    {kAllow, kManifest, kAllow},  // routine
    {kGrant, kManifest, kAllow},  // grant_in_standard
    {kDeny, kManifest, kAllow},   // bounded_or_unrestricted
    {kDeny, kDeny, kAllow},       // unrestricted_only
    {kDeny, kDeny, kDeny},        // denied
}};

// ---- Operations -----------------------------------------------------------
// The tool-naming operations come from the tool records (see
// `operations_from_records`); these two rows name no tool.

constexpr std::string_view kOpsDevices[] = {"microphone", "camera"};
constexpr std::string_view kOpsShellAndNetwork[] = {"generic_shell", "generic_network"};
constexpr Texts kFromRecords{};

// ---- Scope keys -----------------------------------------------------------

constexpr std::string_view kScopeIsolated[] = {
    "daemon_generation", "public_session", "transport_session", "pid", "profile_mode", "profile_name",
    "permission_mode", "managed_policy_sha256", "user_policy_sha256"};
constexpr std::string_view kScopeExistingProfile[] = {
    "daemon_generation", "public_session", "transport_session", "pid", "window_id", "process_fingerprint",
    "browser_product", "endpoint_owner", "permission_mode", "managed_policy_sha256", "user_policy_sha256"};
constexpr std::string_view kScopePrivateObservation[] = {
    "daemon_generation", "public_session", "pid", "process_fingerprint", "window_id", "display_generation",
    "capture_scope", "permission_mode", "managed_policy_sha256", "user_policy_sha256"};
constexpr std::string_view kScopeComputerHistory[] = {
    "daemon_generation", "public_session", "operation", "permission_mode", "managed_policy_sha256",
    "user_policy_sha256"};
constexpr std::string_view kScopeDesktopInput[] = {
    "daemon_generation", "public_session", "pid", "process_fingerprint", "window_id", "display_generation",
    "delivery_mode_ceiling", "permission_mode", "managed_policy_sha256", "user_policy_sha256"};
constexpr std::string_view kScopeFileTransfer[] = {
    "daemon_generation", "public_session", "browser_binding", "tab", "canonical_path", "destination_class",
    "direction", "permission_mode", "managed_policy_sha256", "user_policy_sha256"};
constexpr std::string_view kScopeConsequentialAction[] = {
    "daemon_generation", "public_session", "browser_binding", "tab", "origin", "action_kind",
    "permission_mode", "managed_policy_sha256", "user_policy_sha256"};
constexpr std::string_view kScopeBoundInput[] = {
    "daemon_generation", "public_session", "browser_binding", "tab", "origin", "permission_mode",
    "managed_policy_sha256", "user_policy_sha256"};
constexpr std::string_view kScopeProcessControl[] = {
    "daemon_generation", "public_session", "pid", "process_fingerprint", "permission_mode",
    "managed_policy_sha256", "user_policy_sha256"};
constexpr std::string_view kScopePrompts[] = {"daemon_generation", "permission_mode"};
constexpr std::string_view kScopeDriverConfiguration[] = {
    "daemon_generation", "permission_mode", "managed_policy_sha256", "user_policy_sha256"};
constexpr std::string_view kScopeClipboard[] = {
    "daemon_generation", "public_session", "operation", "content_kind", "permission_mode",
    "managed_policy_sha256", "user_policy_sha256"};

// ---- Revocation triggers --------------------------------------------------

constexpr std::string_view kRevokeExistingProfile[] = {
    "session_end", "idle_expiry", "absolute_expiry", "policy_change", "process_identity_change",
    "endpoint_identity_change", "daemon_restart", "reconnect_budget_exhaustion"};
constexpr std::string_view kRevokeResource[] = {"session_end", "expiry", "policy_change",
                                                "resource_identity_change", "daemon_restart"};
constexpr Texts kNone{};

// ---- Authorization requirements and sources -------------------------------

constexpr std::string_view kRequireProfile = "profile_behavior_and_optional_capability_manifest";
constexpr std::string_view kRequireProfileApproval = "profile_approval_behavior_and_optional_capability_manifest";
constexpr std::string_view kRequireStandardGrant = "explicit_standard_grant_or_approved_capability_manifest";
constexpr std::string_view kRequireNotGrantable = "not_grantable_in_standard_or_bounded";
constexpr std::string_view kRequireDriverOwnership =
    "driver_ownership_in_standard; unattended_in_bounded; optional_capability_manifest";
constexpr std::string_view kRequireNever = "never_agent_controllable";
constexpr std::string_view kRequireBeforeExposure = "required_before_exposure";

constexpr std::string_view kSourceBuiltIn =
    "built_in_standard; unattended_bounded_profile; trusted_unrestricted_mode; "
    "optional_capability_manifest_ceiling";
constexpr std::string_view kSourceLaunchGrant =
    "launch_grant_or_authorization_host_in_standard; unattended_in_bounded; "
    "trusted_launch_acknowledgement_in_unrestricted; optional_capability_manifest_ceiling";
constexpr std::string_view kSourceAuthorizationHost =
    "authorization_host_in_standard; approved_capability_manifest_in_bounded; trusted_unrestricted_mode";
constexpr std::string_view kSourceTrustedLaunch = "unrestricted_mode_with_trusted_launch_time_risk_acknowledgement";
constexpr std::string_view kSourceDriverOwnership =
    "driver_ownership_in_standard; unattended_bounded_profile; trusted_unrestricted_mode; "
    "optional_capability_manifest_ceiling";
constexpr std::string_view kSourceTrustedHost = "trusted_host_setup_outside_the_agent_tool_path";
constexpr std::string_view kSourceNotExposed = "capability_not_exposed";

// ---- Grant types, refusal codes, lifetimes, states --------------------------

constexpr std::optional<std::string_view> kProtectedResourceGrant{"protected_resource_grant"};
constexpr std::optional<std::string_view> kTrustedLaunchModeGate{"trusted_launch_mode_gate"};
constexpr std::optional<std::string_view> kAuthorizationRequired{"authorization_required"};
constexpr std::optional<std::string_view> kNoText{};
constexpr std::optional<std::uint64_t> kNoTtl{};

constexpr RiskEnforcement kActive = RiskEnforcement::active;
constexpr RiskEnforcement kNotExposed = RiskEnforcement::not_exposed;
constexpr EnforcementByMode kActiveInEveryMode{kActive, kActive, kActive};
constexpr EnforcementByMode kNotExposedInEveryMode{kNotExposed, kNotExposed, kNotExposed};

using P = ProfileBehaviorClass;
using R = RiskClass;

// ---- The rows, in table order ---------------------------------------------

constexpr EnforcementAdapter kTable[] = {
    {"browser_prepare.isolated", kFromRecords, kActive, R::r1, "driver_owned_browser_profile", kScopeIsolated,
     kNoText, kNoTtl, kNoTtl, kRequireProfile, kRevokeResource, kAuthorizationRequired, kSourceBuiltIn,
     kActiveInEveryMode, P::routine},
    {"browser_prepare.existing_profile", kFromRecords, kActive, R::r2, "existing_browser_profile",
     kScopeExistingProfile, "existing_profile_session_grant", 1800, 28800, kRequireProfileApproval,
     kRevokeExistingProfile, "browser_consent_required", kSourceLaunchGrant, kActiveInEveryMode,
     P::grant_in_standard},
    {"private_observation", kFromRecords, kActive, R::r2, "user_window_or_display_observation",
     kScopePrivateObservation, kProtectedResourceGrant, 1800, 28800, kRequireProfile, kRevokeResource,
     kAuthorizationRequired, kSourceBuiltIn, kActiveInEveryMode, P::routine},
    {"computer_history", kFromRecords, kActive, R::r2, "computer_history_metadata", kScopeComputerHistory,
     kProtectedResourceGrant, 1800, 28800, kRequireStandardGrant, kRevokeResource, kAuthorizationRequired,
     kSourceAuthorizationHost, kActiveInEveryMode, P::grant_in_standard},
    {"desktop_input", kFromRecords, kActive, R::r1, "user_window_or_display_input", kScopeDesktopInput,
     kProtectedResourceGrant, 1800, 28800, kRequireProfile, kRevokeResource, kAuthorizationRequired,
     kSourceBuiltIn, kActiveInEveryMode, P::routine},
    {"file_transfer_and_output", kFromRecords, kActive, R::r3, "canonical_file_path_and_destination",
     kScopeFileTransfer, kProtectedResourceGrant, 1800, 28800, kRequireProfile, kRevokeResource,
     kAuthorizationRequired, kSourceBuiltIn, kActiveInEveryMode, P::routine},
    {"browser_consequential_action", kFromRecords, kActive, R::r3, "typed_browser_consequential_action",
     kScopeConsequentialAction, kProtectedResourceGrant, 300, 1800, kRequireProfile, kRevokeResource,
     kAuthorizationRequired, kSourceBuiltIn, kActiveInEveryMode, P::routine},
    {"browser_unbounded_script", kFromRecords, kActive, R::r3, "unbounded_authenticated_page_script", kNone,
     kTrustedLaunchModeGate, kNoTtl, kNoTtl, kRequireNotGrantable, kNone, "unbounded_operation_requires_unrestricted",
     kSourceTrustedLaunch, kActiveInEveryMode, P::unrestricted_only},
    {"browser_bound_input", kFromRecords, kActive, R::r2, "authenticated_browser_binding_and_tab_input",
     kScopeBoundInput, kProtectedResourceGrant, 1800, 28800, kRequireProfile, kRevokeResource,
     kAuthorizationRequired, kSourceBuiltIn, kActiveInEveryMode, P::routine},
    {"process_control", kFromRecords, kActive, R::r3, "exact_process_termination", kScopeProcessControl,
     kProtectedResourceGrant, 120, 600, kRequireDriverOwnership, kRevokeResource, kAuthorizationRequired,
     kSourceDriverOwnership, kActiveInEveryMode, P::bounded_or_unrestricted},
    {"os_permission_prompt", kFromRecords, kActive, R::r2, "operating_system_permission_prompt",
     kScopePrompts, kNoText, kNoTtl, kNoTtl, kRequireNever, kNone, "os_permission_prompt_requires_trusted_host",
     kSourceTrustedHost, kActiveInEveryMode, P::denied},
    {"os_security_prompt", kFromRecords, kActive, R::r4, "operating_system_security_or_consent_prompt",
     kScopePrompts, kTrustedLaunchModeGate, kNoTtl, kNoTtl, kRequireNotGrantable, kNone,
     "security_prompt_protected", kSourceTrustedLaunch, kActiveInEveryMode, P::unrestricted_only},
    {"driver_configuration", kFromRecords, kActive, R::r2, "persistent_driver_configuration",
     kScopeDriverConfiguration, kProtectedResourceGrant, 300, 1800, kRequireProfile, kRevokeResource,
     kAuthorizationRequired, kSourceBuiltIn, kActiveInEveryMode, P::routine},
    {"clipboard", kFromRecords, kActive, R::r2, "system_clipboard", kScopeClipboard, kProtectedResourceGrant, 1800,
     28800, kRequireProfile, kRevokeResource, kAuthorizationRequired, kSourceBuiltIn, kActiveInEveryMode,
     P::routine},
    {"devices", kOpsDevices, kNotExposed, R::unclassified, "device_capture", kNone, kNoText, kNoTtl, kNoTtl,
     kRequireBeforeExposure, kNone, kNoText, kSourceNotExposed, kNotExposedInEveryMode, P::denied},
    {"shell_and_network", kOpsShellAndNetwork, kNotExposed, R::unclassified, "open_ended_external_capability",
     kNone, kNoText, kNoTtl, kNoTtl, kRequireBeforeExposure, kNone, kNoText, kSourceNotExposed,
     kNotExposedInEveryMode, P::denied},
};
static_assert(std::size(kTable) == 16);

// The rows with the operations of the tool records written in: for each
// row, the records' operations of its id in the order of their places.
struct Rows {
  std::array<std::vector<std::string_view>, std::size(kTable)> operations;
  std::array<EnforcementAdapter, std::size(kTable)> rows;
};

const Rows& built_rows() {
  static const Rows built = [] {
    Rows out;
    for (std::size_t i = 0; i < std::size(kTable); ++i) {
      out.rows[i] = kTable[i];
      std::vector<const contract::AdapterOperation*> named;
      for (const contract::ToolFacts& facts : contract::all_tool_facts()) {
        for (const contract::AdapterOperation& operation : facts.adapter_operations.value) {
          if (operation.adapter_id == kTable[i].id) named.push_back(&operation);
        }
      }
      std::ranges::sort(named, {}, &contract::AdapterOperation::place);
      for (const contract::AdapterOperation* operation : named) out.operations[i].push_back(operation->pattern);
      if (!named.empty()) out.rows[i].operations = out.operations[i];
    }
    return out;
  }();
  return built;
}

// ---- Publication ----------------------------------------------------------

Json texts_json(Texts texts) {
  Json out = Json::array();
  for (const std::string_view text : texts) {
    out.push_back(std::string(text));
  }
  return out;
}

Json optional_text_json(std::optional<std::string_view> text) {
  return text ? Json(std::string(*text)) : Json(nullptr);
}

Json optional_u64_json(std::optional<std::uint64_t> value) { return value ? Json(*value) : Json(nullptr); }

template <typename Mode>
Json by_mode_json(const Mode& modes, auto text_of) {
  Json out = Json::object();
  out["standard"] = std::string(text_of(modes.standard));
  out["bounded"] = std::string(text_of(modes.bounded));
  out["unrestricted"] = std::string(text_of(modes.unrestricted));
  return out;
}

}  // namespace

std::string_view risk_class_text(RiskClass value) { return name_of(kRiskClassNames, value, 5); }

std::string_view risk_enforcement_text(RiskEnforcement value) { return name_of(kRiskEnforcementNames, value, 0); }

std::string_view profile_behavior_class_text(ProfileBehaviorClass value) {
  return name_of(kProfileBehaviorClassNames, value, 4);
}

std::string_view mode_behavior_text(ModeBehavior value) { return name_of(kModeBehaviorNames, value, 1); }

BehaviorByMode behavior_by_mode(ProfileBehaviorClass value) {
  const auto index = static_cast<std::size_t>(value);
  return kBehaviorByClass[index < kBehaviorByClass.size() ? index : kBehaviorByClass.size() - 1];
}

std::span<const EnforcementAdapter> enforcement_adapters() { return built_rows().rows; }

const EnforcementAdapter* find_enforcement_adapter(std::string_view id) {
  for (const EnforcementAdapter& adapter : built_rows().rows) {
    if (adapter.id == id) {
      return &adapter;
    }
  }
  return nullptr;
}

Json enforcement_adapter_json(const EnforcementAdapter& adapter) {
  Json out = Json::object();
  out["id"] = std::string(adapter.id);
  out["operations"] = texts_json(adapter.operations);
  out["state"] = std::string(risk_enforcement_text(adapter.state));
  out["risk_class"] = std::string(risk_class_text(adapter.risk_class));
  out["resource_kind"] = std::string(adapter.resource_kind);
  out["scope_keys"] = texts_json(adapter.scope_keys);
  out["grant_type"] = optional_text_json(adapter.grant_type);
  out["idle_ttl_seconds"] = optional_u64_json(adapter.idle_ttl_seconds);
  out["absolute_ttl_seconds"] = optional_u64_json(adapter.absolute_ttl_seconds);
  out["authorization_requirement"] = std::string(adapter.authorization_requirement);
  out["revocation_triggers"] = texts_json(adapter.revocation_triggers);
  out["refusal_code"] = optional_text_json(adapter.refusal_code);
  out["authorization_source"] = std::string(adapter.authorization_source);
  out["enforcement_by_mode"] = by_mode_json(adapter.enforcement_by_mode, risk_enforcement_text);
  out["profile_behavior_class"] = std::string(profile_behavior_class_text(adapter.profile_behavior_class));
  out["behavior_by_mode"] = by_mode_json(behavior_by_mode(adapter.profile_behavior_class), mode_behavior_text);
  return out;
}

const Json& enforcement_adapters_json() {
  static const Json published = [] {
    Json out = Json::array();
    for (const EnforcementAdapter& adapter : enforcement_adapters()) {
      out.push_back(enforcement_adapter_json(adapter));
    }
    return out;
  }();
  return published;
}

}  // namespace zor::driver::core::authz
