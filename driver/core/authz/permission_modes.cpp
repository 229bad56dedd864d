#include "driver/core/authz/permission_modes.h"

#include <filesystem>
#include <utility>
#include <variant>

#include "common/clock.h"
#include "common/uuid.h"
#include "driver/core/manifest/attestation.h"
#include "driver/core/manifest/capability_manifest.h"
#include "driver/core/manifest/loading.h"
#include "lib/unicode/unicode.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace zor::driver::core::authz {

namespace {

constexpr std::string_view kOutsideCeiling = "compatibility permission mode is outside the runtime ceiling";

// A policy's contribution to a ceiling: its digest, none, or its load
// failure.
std::expected<std::optional<std::string>, std::string> slot_digest(const policy::PolicySlot& slot) {
  if (const auto* failed = std::get_if<policy::PolicyLoadFailed>(&slot)) {
    return std::unexpected(failed->message);
  }
  if (const auto* loaded = std::get_if<policy::LoadedPermissionPolicy>(&slot)) {
    return loaded->digest;
  }
  return std::nullopt;
}

}  // namespace

std::optional<PermissionMode> permission_mode_from_word(std::string_view word) {
  if (word == "standard") return PermissionMode::standard;
  if (word == "bounded" || word == "autonomous") return PermissionMode::bounded;
  if (word == "unrestricted" || word == "yolo") return PermissionMode::unrestricted;
  return std::nullopt;
}

bool approval_switch_value(std::string_view value) {
  if (!unicode::is_valid_utf8(value)) {
    return false;
  }
  const std::string word = platform::ascii_lowercase(unicode::trim_unicode_space(value));
  return word == "1" || word == "on" || word == "yes" || word == "true";
}

bool environment_approval_switch(const home::Environment& environment, std::string_view variable) {
  const auto value = environment.get(variable);
  return value && approval_switch_value(*value);
}

PermissionModeOutcome read_environment_permission_mode(const home::Environment& environment) {
  std::string word = "standard";
  if (auto value = environment.get(kPermissionModeVariable); value && unicode::is_valid_utf8(*value)) {
    word = std::move(*value);
  }
  const bool bypass = environment_approval_switch(environment, kBypassApprovalsVariable);
  const auto mode = permission_mode_from_word(word);
  if (!mode) {
    return std::unexpected("unknown permission mode '" + word + "'; expected standard, bounded, or unrestricted");
  }
  if (*mode == PermissionMode::unrestricted) {
    if (!bypass) {
      return std::unexpected(std::string(
          "permission mode unrestricted requires --dangerously-bypass-approvals at trusted daemon startup"));
    }
    return *mode;
  }
  if (bypass) {
    return std::unexpected(
        std::string("--dangerously-bypass-approvals cannot be combined with a non-unrestricted --permission-mode"));
  }
  return *mode;
}

AuthorizationEnvironment::AuthorizationEnvironment(const home::Environment& environment, platform::Platform& platform,
                                                   const Clock& clock)
    : environment_(environment), platform_(platform), clock_(clock) {}

const PermissionModeOutcome& AuthorizationEnvironment::environment_permission_mode() {
  std::call_once(mode_once_, [this] { mode_.emplace(read_environment_permission_mode(environment_)); });
  return *mode_;
}

const EnvironmentManifestOutcome& AuthorizationEnvironment::environment_capability_manifest() {
  std::call_once(manifest_once_, [this] {
    const auto current = environment_.get(kCapabilityManifestVariable);
    const auto deprecated = environment_.get(kSessionPolicyVariable);
    if (current && deprecated && *current != *deprecated) {
      // Two names for one setting that disagree: refuse rather than pick one.
      // Only the bytes are compared; two spellings of one file conflict too.
      manifest_.emplace(std::unexpected(std::string(kCapabilityManifestVariable) + " conflicts with deprecated " +
                                        std::string(kSessionPolicyVariable)));
      return;
    }
    const auto& chosen = current ? current : deprecated;
    if (!chosen) {
      manifest_.emplace(std::shared_ptr<const CapabilityManifest>());
      return;
    }
    // The value is the operating system's bytes, taken as they are.
    auto loaded = manifest::load_capability_manifest(std::filesystem::path(*chosen), platform_, clock_);
    if (!loaded) {
      manifest_.emplace(std::unexpected(std::move(loaded.error())));
      return;
    }
    manifest_.emplace(std::move(*loaded));
  });
  return *manifest_;
}

ContextOutcome AuthorizationEnvironment::compatibility_authorization_from_environment(
    const RuntimeAuthorizationCeiling& ceiling) {
  const PermissionModeOutcome& mode = environment_permission_mode();
  if (!mode) {
    return std::unexpected(mode.error());
  }
  const EnvironmentManifestOutcome& manifest = environment_capability_manifest();
  if (!manifest) {
    return std::unexpected(manifest.error());
  }
  return check_permission_mode_ceiling(ceiling, *mode, *manifest);
}

std::shared_ptr<SessionAuthorization> AuthorizationEnvironment::environment_manifest_authorization(
    const CapabilityManifest& manifest) {
  std::call_once(record_once_, [&] {
    record_ = std::make_shared<SessionAuthorization>(
        clock_, SessionAuthorizationLimits{.expires_at_unix_ms = manifest.expires_at_unix_ms,
                                           .deadline = std::nullopt,
                                           .idle_timeout = manifest.idle_timeout});
  });
  return record_;
}

ContextOutcome AuthorizationEnvironment::check_permission_mode_ceiling(
    const RuntimeAuthorizationCeiling& ceiling, PermissionMode mode,
    std::shared_ptr<const CapabilityManifest> manifest) {
  if (!ceiling.allowed_modes.contains(mode)) {
    return std::unexpected(std::string(kOutsideCeiling));
  }
  if (mode == PermissionMode::unrestricted && !ceiling.unrestricted_acknowledged) {
    return std::unexpected(std::string(kOutsideCeiling));
  }
  if (mode == PermissionMode::bounded && !manifest) {
    return std::unexpected(std::string("bounded compatibility mode requires a capability manifest"));
  }
  if (manifest) {
    if (auto alive = manifest::check_manifest_expiry(*manifest, mode, clock_); !alive) {
      return std::unexpected(std::move(alive.error()));
    }
  }

  std::shared_ptr<SessionAuthorization> record;
  if (manifest) {
    const EnvironmentManifestOutcome& environment_manifest = environment_capability_manifest();
    if (environment_manifest && *environment_manifest && (*environment_manifest)->digest == manifest->digest) {
      // Built from the environment's own manifest: its expiry (counted from
      // its own load) and idle timeout.
      record = environment_manifest_authorization(**environment_manifest);
    } else {
      record = std::make_shared<SessionAuthorization>(
          clock_, SessionAuthorizationLimits{.expires_at_unix_ms = manifest->expires_at_unix_ms,
                                             .deadline = std::nullopt,
                                             .idle_timeout = manifest->idle_timeout});
    }
  } else {
    record = std::make_shared<SessionAuthorization>(clock_, SessionAuthorizationLimits{});
  }

  auto context = std::make_shared<SessionAuthorizationContext>();
  context->runtime_id = ceiling.runtime_id;
  context->user_policy_digest = ceiling.user_policy_digest;
  context->managed_policy_digest = ceiling.managed_policy_digest;
  context->authorization = std::move(record);
  context->manifest = std::move(manifest);
  context->permission_mode = mode;
  return context;
}

AuthorizationEnvironment& process_authorization_environment() {
  static AuthorizationEnvironment environment(home::process_environment(), platform::default_platform(),
                                              system_clock());
  return environment;
}

const PermissionModeOutcome& environment_permission_mode() {
  return process_authorization_environment().environment_permission_mode();
}

const EnvironmentManifestOutcome& environment_capability_manifest() {
  return process_authorization_environment().environment_capability_manifest();
}

ContextOutcome compatibility_authorization_from_environment(const RuntimeAuthorizationCeiling& ceiling) {
  return process_authorization_environment().compatibility_authorization_from_environment(ceiling);
}

ContextOutcome check_permission_mode_ceiling(const RuntimeAuthorizationCeiling& ceiling, PermissionMode mode,
                                             std::shared_ptr<const CapabilityManifest> manifest) {
  return process_authorization_environment().check_permission_mode_ceiling(ceiling, mode, std::move(manifest));
}

CeilingOutcome build_environment_runtime_ceiling(const PermissionModeOutcome& mode, const policy::PolicySlot& user,
                                                 const policy::PolicySlot& managed) {
  if (!mode) {
    return std::unexpected(mode.error());
  }
  auto user_digest = slot_digest(user);
  if (!user_digest) {
    return std::unexpected(std::move(user_digest.error()));
  }
  auto managed_digest = slot_digest(managed);
  if (!managed_digest) {
    return std::unexpected(std::move(managed_digest.error()));
  }
  RuntimeAuthorizationCeiling ceiling;
  ceiling.allowed_modes = {*mode};
  ceiling.unrestricted_acknowledged = *mode == PermissionMode::unrestricted;
  ceiling.user_policy_digest = std::move(*user_digest);
  ceiling.managed_policy_digest = std::move(*managed_digest);
  ceiling.runtime_id = random_uuid_v4();
  return ceiling;
}

const CeilingOutcome& environment_runtime_ceiling() {
  static const CeilingOutcome ceiling = build_environment_runtime_ceiling(
      environment_permission_mode(), policy::configured_permission_policy(policy::PolicySource::user),
      policy::configured_permission_policy(policy::PolicySource::managed));
  return ceiling;
}

}  // namespace zor::driver::core::authz
