#pragma once

// The options a host creates the embedded runtime with, and the check that
// turns them into the runtime's configuration. A host may fix the runtime's
// authorization ceiling explicitly (which modes trusted sessions may ask
// for, their longest lifetimes, whether unrestricted mode was knowingly
// accepted, which capability manifest a compatibility session is bound to);
// such a ceiling may never be looser than, or contradict, what the trusted
// launch environment and the configured policies already fix. Every
// contradiction is refused with its own sentence.
//
// What the environment fixes once per process (the policy loads and the
// launch-time permission mode) comes in through `DriverOptionsServices`, so
// tests bring their own; the other variables are read afresh on every call.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "driver/contract/reading.h"
#include "driver/core/authz/permission_mode.h"
#include "driver/core/authz/permission_modes.h"
#include "driver/core/home/environment.h"
#include "driver/core/manifest/loading.h"
#include "driver/core/policy/loading.h"
#include "driver/cursor/settings.h"

namespace zor::driver::sdk {

using core::authz::PermissionMode;

inline constexpr std::string_view kDisableUnrestrictedVariable = "ZOR_DRIVER_DISABLE_UNRESTRICTED";
inline constexpr std::string_view kCapabilityManifestApprovedVariable = "ZOR_DRIVER_CAPABILITY_MANIFEST_APPROVED";
// The older name of the approval switch, still honoured.
inline constexpr std::string_view kSessionPolicyApprovedVariable = "ZOR_DRIVER_SESSION_POLICY_APPROVED";

// ---- Permission modes in JSON ------------------------------------------------

// "standard", "bounded" (also read as "autonomous") or "unrestricted";
// anything else is an unknown variant listing "standard", "autonomous",
// "bounded", "unrestricted".
contract::Read<PermissionMode> read_permission_mode(const Json& value);
// The mode's main name; "autonomous" is never written.
Json permission_mode_json(PermissionMode mode);

// ---- The options records -----------------------------------------------------

struct AbiRuntimeAuthorizationOptions {
  std::vector<PermissionMode> allowed_modes;
  PermissionMode compatibility_mode = PermissionMode::standard;
  std::optional<std::string> compatibility_capability_manifest_path;
  // The older name of the previous field.
  std::optional<std::string> compatibility_bounded_manifest_path;
  bool unrestricted_acknowledged = false;
  std::uint64_t max_session_ttl_seconds = 0;
  std::uint64_t max_idle_ttl_seconds = 0;
};

struct AbiDriverOptions {
  // Read and kept; it changes nothing.
  bool claude_code_compatibility = false;
  // No explicit ceiling when absent (null reads the same).
  std::optional<AbiRuntimeAuthorizationOptions> authorization;
};

// An object with the seven keys (unknown keys refused; a missing required
// key named in the order allowed_modes, compatibility_mode,
// unrestricted_acknowledged, max_session_ttl_seconds, max_idle_ttl_seconds),
// or an array of exactly seven elements in the keys' order.
contract::Read<AbiRuntimeAuthorizationOptions> read_runtime_authorization_options(const Json& value);

// An object with "claude_code_compatibility" and "authorization", both
// optional, other keys refused; or an array of up to two elements in that
// order.
contract::Read<AbiDriverOptions> read_driver_options(const Json& value);

// The options from their JSON text: one value, only spaces, tabs, CR and LF
// around it, a member named twice refused. Faults of the text end with their
// line and column; faults of the records are the reading kit's texts.
std::expected<AbiDriverOptions, std::string> read_driver_options_text(std::string_view text);

// ---- The runtime configuration -------------------------------------------------

// The runtime's copy of the default cursor's settings: the built-in ones
// with `overlay_enabled` cleared, since the embedded runtime draws no agent
// cursor.
inline cursor::CursorOverlaySettings embedded_cursor_overlay_settings() {
  cursor::CursorOverlaySettings settings = cursor::default_cursor_overlay_settings();
  settings.overlay_enabled = false;
  return settings;
}

struct EmbeddedRuntimeConfig {
  cursor::CursorOverlaySettings overlay = embedded_cursor_overlay_settings();
  // Present only when the options carried "authorization". Its runtime id
  // is left for runtime creation to fill in.
  std::optional<core::authz::RuntimeAuthorizationCeiling> ceiling;
  std::optional<PermissionMode> compatibility_mode;
  std::shared_ptr<const core::authz::CapabilityManifest> compatibility_manifest;
};

// What the check consults besides the options.
struct DriverOptionsServices {
  // Read afresh on every call: whether the launch-mode variables are set,
  // the disable switch, the manifest variables and the approval switches.
  const core::home::Environment& environment;
  // The kept policy loads (not configured, loaded, or failed).
  std::function<const core::policy::PolicySlot&(core::policy::PolicySource)> policy;
  // The kept launch-time permission mode, or its failure text.
  std::function<const core::authz::PermissionModeOutcome&()> launch_permission_mode;
  // One capability manifest loaded from a path of the host's file system.
  std::function<core::manifest::LoadedManifest(const std::filesystem::path&)> load_capability_manifest;
};

// The process's own: its environment, policy slots, launch-time mode, the
// default platform and the system clock.
const DriverOptionsServices& process_driver_options_services();

// On when the variable is set to valid UTF-8 whose trimmed, ASCII
// lower-cased value is "1", "on", "yes" or "true".
bool env_flag_enabled(const core::home::Environment& environment, std::string_view name);

// "compatibility_capability_manifest_path" when given, else
// "compatibility_bounded_manifest_path", else none; both given with
// different bytes is refused.
std::expected<std::optional<std::string>, std::string> resolve_compatibility_manifest_path(
    const AbiRuntimeAuthorizationOptions& options);

// Without "authorization": the overlay defaults and nothing else, without
// reading the environment. With it: policies, the launch-time mode, the
// disable switch, the manifest variables and approval, the ceiling's own
// rules, then the manifest is loaded; the first failure is the result.
std::expected<EmbeddedRuntimeConfig, std::string> runtime_config_from_driver_options(
    AbiDriverOptions options, const DriverOptionsServices& services);

// The same with the process's services.
std::expected<EmbeddedRuntimeConfig, std::string> runtime_config_from_driver_options(AbiDriverOptions options);

}  // namespace zor::driver::sdk
