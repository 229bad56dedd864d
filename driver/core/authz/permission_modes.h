#pragma once

// The permission mode a process launches with, its approval switch and its
// capability manifest, all from the environment of whoever launched it, and
// the check that turns a requested mode into a session authorization context
// within the ceiling its runtime was created with.
//
// What the environment says is read once: an `AuthorizationEnvironment`
// keeps three cells, each computed on first use and kept for the object's
// life, a failure included (the mode, the manifest, and the one lifetime
// record shared by every context built on the environment's manifest).
// Concurrent first users wait for the one computation and share its result.
// The process holds one over its own environment
// (`process_authorization_environment`); tests build their own.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "driver/core/authz/permission_mode.h"
#include "driver/core/authz/session_authorization.h"
#include "driver/core/home/environment.h"
#include "driver/core/policy/loading.h"

namespace zor {
class Clock;
}  // namespace zor

namespace zor::platform {
class Platform;
}  // namespace zor::platform

namespace zor::driver::core::authz {

inline constexpr std::string_view kPermissionModeVariable = "ZOR_DRIVER_PERMISSION_MODE";
inline constexpr std::string_view kBypassApprovalsVariable = "ZOR_DRIVER_DANGEROUSLY_BYPASS_APPROVALS";
inline constexpr std::string_view kCapabilityManifestVariable = "ZOR_DRIVER_CAPABILITY_MANIFEST_FILE";
// The older name of the manifest variable, still honoured.
inline constexpr std::string_view kSessionPolicyVariable = "ZOR_DRIVER_SESSION_POLICY_FILE";

// The limits a runtime was created with. Runtime creation owns further
// fields; these are the ones a mode check reads.
struct RuntimeAuthorizationCeiling {
  std::set<PermissionMode> allowed_modes;
  bool unrestricted_acknowledged = false;
  std::optional<std::string> user_policy_digest;
  std::optional<std::string> managed_policy_digest;
  RuntimeIdentifier runtime_id{};
  // The longest session and idle lifetimes, in whole seconds, a trusted
  // session may ask for; set only when the host fixed the ceiling
  // explicitly.
  std::optional<std::uint64_t> max_session_ttl_seconds;
  std::optional<std::uint64_t> max_idle_ttl_seconds;
  // Whether trusted sessions may choose their own mode within the ceiling.
  bool trusted_mode_delegation = false;
};

// A mode, or the text that refuses the environment's request.
using PermissionModeOutcome = std::expected<PermissionMode, std::string>;
// No manifest (null), the loaded manifest, or the text of its failure.
using EnvironmentManifestOutcome = std::expected<std::shared_ptr<const CapabilityManifest>, std::string>;
using ContextOutcome = std::expected<std::shared_ptr<const SessionAuthorizationContext>, std::string>;
using CeilingOutcome = std::expected<RuntimeAuthorizationCeiling, std::string>;

// The words a launcher may use; exact, case-sensitive, not trimmed.
// "autonomous" is the older name of bounded, "yolo" another of unrestricted.
std::optional<PermissionMode> permission_mode_from_word(std::string_view word);

// On when the value, valid UTF-8, trimmed of Unicode white space and with
// ASCII letters lower-cased, is "1", "on", "yes" or "true".
bool approval_switch_value(std::string_view value);
// The switch read from `variable` (off when unset).
bool environment_approval_switch(const home::Environment& environment,
                                 std::string_view variable = kBypassApprovalsVariable);

// One reading of the mode variable and the switch (no caching): an unset
// or ill-formed mode is "standard"; an unknown word is refused whatever the
// switch says; the switch is required with unrestricted and refused with
// any other mode.
PermissionModeOutcome read_environment_permission_mode(const home::Environment& environment);

class AuthorizationEnvironment {
 public:
  // `environment` is read, `platform` resolves the manifest's paths and
  // `clock` dates its load and every lifetime; all three outlive the object.
  AuthorizationEnvironment(const home::Environment& environment, platform::Platform& platform, const Clock& clock);
  AuthorizationEnvironment(const AuthorizationEnvironment&) = delete;
  AuthorizationEnvironment& operator=(const AuthorizationEnvironment&) = delete;

  // The kept mode outcome.
  const PermissionModeOutcome& environment_permission_mode();

  // The kept manifest outcome: both variables set to different bytes
  // conflict; one of them, or both alike, is loaded; neither is no manifest.
  const EnvironmentManifestOutcome& environment_capability_manifest();

  // The runtime's own context for sessions that bring none: the kept mode
  // and manifest (their failure texts passed on), then the ceiling check.
  ContextOutcome compatibility_authorization_from_environment(const RuntimeAuthorizationCeiling& ceiling);

  // In this order, the first failure deciding: the mode must be allowed by
  // the ceiling, unrestricted only with its acknowledgement; bounded needs a
  // manifest; a manifest must be alive for the mode. The context's lifetime
  // record is new, except that every context on a manifest with the digest
  // of the environment's manifest shares one record for the life of this
  // object, so they lapse and are revoked together.
  ContextOutcome check_permission_mode_ceiling(const RuntimeAuthorizationCeiling& ceiling, PermissionMode mode,
                                               std::shared_ptr<const CapabilityManifest> manifest);

 private:
  std::shared_ptr<SessionAuthorization> environment_manifest_authorization(const CapabilityManifest& manifest);

  const home::Environment& environment_;
  platform::Platform& platform_;
  const Clock& clock_;

  std::once_flag mode_once_;
  std::optional<PermissionModeOutcome> mode_;
  std::once_flag manifest_once_;
  std::optional<EnvironmentManifestOutcome> manifest_;
  std::once_flag record_once_;
  std::shared_ptr<SessionAuthorization> record_;
};

// The process's own: its environment, the default platform, the system
// clock.
AuthorizationEnvironment& process_authorization_environment();

// The process's cells and checks (`process_authorization_environment`).
const PermissionModeOutcome& environment_permission_mode();
const EnvironmentManifestOutcome& environment_capability_manifest();
ContextOutcome compatibility_authorization_from_environment(const RuntimeAuthorizationCeiling& ceiling);
ContextOutcome check_permission_mode_ceiling(const RuntimeAuthorizationCeiling& ceiling, PermissionMode mode,
                                             std::shared_ptr<const CapabilityManifest> manifest);

// The ceiling of calls that arrive without a context of their own: the
// environment mode (its text passed on) as the only allowed mode,
// acknowledged exactly when it is unrestricted; the user and then the
// managed policy digest (a failed load's message passed on unprefixed, an
// unconfigured policy giving none); a new random runtime identifier.
CeilingOutcome build_environment_runtime_ceiling(const PermissionModeOutcome& mode, const policy::PolicySlot& user,
                                                 const policy::PolicySlot& managed);
// The process's, from its own mode and policy slots: built once and kept.
const CeilingOutcome& environment_runtime_ceiling();

}  // namespace zor::driver::core::authz
