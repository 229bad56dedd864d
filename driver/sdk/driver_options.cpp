#include "driver/sdk/driver_options.h"

#include <array>
#include <system_error>
#include <utility>
#include <variant>

#include "common/clock.h"
#include "common/json_text.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace zor::driver::sdk {

namespace {

namespace fs = std::filesystem;
using contract::Read;
using contract::Record;
namespace fields = contract::fields;
using core::policy::PolicySlot;
using core::policy::PolicySource;

// The names an unknown mode is answered with, the older name included.
constexpr std::array<std::string_view, 4> kListedModeNames{"standard", "autonomous", "bounded", "unrestricted"};

std::unexpected<std::string> refusal(std::string text) { return std::unexpected(std::move(text)); }

// Text as messages show it: bytes that are not UTF-8 become U+FFFD.
std::string shown_text(std::string_view bytes) { return platform::utf16_to_utf8(platform::utf8_to_utf16(bytes)); }

Read<std::vector<PermissionMode>> read_mode_list(const Json& value) {
  return contract::read_sequence(value, read_permission_mode);
}

// The path every link resolved, or the system's text for why not.
std::expected<fs::path, std::string> canonical_manifest_path(std::string_view path) {
  // The system would stop the name at the NUL and resolve another file.
  if (path.find('\0') != std::string_view::npos) {
    return refusal("file name contained an unexpected NUL byte");
  }
  std::error_code error;
  fs::path canonical = fs::canonical(fs::path(std::string(path)), error);
  if (error) {
    return refusal(error.message() + " (os error " + std::to_string(error.value()) + ")");
  }
  return canonical;
}

// A failed policy load as step one words it.
std::optional<std::string> policy_failure(const PolicySlot& slot, std::string_view label) {
  if (const auto* failed = std::get_if<core::policy::PolicyLoadFailed>(&slot)) {
    return "configured policy is invalid: Policy loading error: " + std::string(label) + " policy: " +
           failed->message;
  }
  return std::nullopt;
}

// What a policy puts into the ceiling: its digest, none, or its load
// failure's text alone.
std::expected<std::optional<std::string>, std::string> policy_digest_of(const PolicySlot& slot) {
  if (const auto* failed = std::get_if<core::policy::PolicyLoadFailed>(&slot)) {
    return refusal(failed->message);
  }
  if (const auto* loaded = std::get_if<core::policy::LoadedPermissionPolicy>(&slot)) {
    return loaded->digest;
  }
  return std::nullopt;
}

// The manifest named by the environment must be the one the options name:
// both are resolved on the host file system and compared whole.
std::optional<std::string> check_manifest_environment(const AbiRuntimeAuthorizationOptions& options,
                                                      const core::home::Environment& environment) {
  const auto current = environment.get(core::authz::kCapabilityManifestVariable);
  const auto deprecated = environment.get(core::authz::kSessionPolicyVariable);
  if (current && deprecated && *current != *deprecated) {
    return "capability manifest environment path conflicts with its deprecated session-policy alias";
  }
  const auto& environment_path = current ? current : deprecated;
  if (environment_path) {
    auto explicit_path = resolve_compatibility_manifest_path(options);
    if (!explicit_path) {
      return std::move(explicit_path.error());
    }
    if (!*explicit_path) {
      return "explicit runtime authorization conflicts with a compatibility capability-manifest environment value";
    }
    auto trusted = canonical_manifest_path(*environment_path);
    if (!trusted) {
      return "canonicalize compatibility capability manifest " + shown_text(*environment_path) + ": " +
             trusted.error();
    }
    auto requested = canonical_manifest_path(**explicit_path);
    if (!requested) {
      return "canonicalize explicit compatibility capability manifest " + shown_text(**explicit_path) + ": " +
             requested.error();
    }
    if (trusted->native() != requested->native()) {
      return "explicit compatibility capability manifest conflicts with the trusted environment path";
    }
    return std::nullopt;
  }
  if (env_flag_enabled(environment, kCapabilityManifestApprovedVariable) ||
      env_flag_enabled(environment, kSessionPolicyApprovedVariable)) {
    auto explicit_path = resolve_compatibility_manifest_path(options);
    if (!explicit_path) {
      return std::move(explicit_path.error());
    }
    if (!*explicit_path) {
      return "explicit runtime authorization conflicts with a compatibility capability-manifest approval";
    }
  }
  return std::nullopt;
}

}  // namespace

Read<PermissionMode> read_permission_mode(const Json& value) {
  const auto lookup = [](std::string_view name) -> std::optional<std::size_t> {
    if (name == "autonomous") {
      return static_cast<std::size_t>(PermissionMode::bounded);
    }
    if (const auto mode = core::authz::permission_mode_from_text(name)) {
      return static_cast<std::size_t>(*mode);
    }
    return std::nullopt;
  };
  auto index = contract::read_variant_by(value, kListedModeNames, lookup);
  if (!index) {
    return std::unexpected(std::move(index.error()));
  }
  return static_cast<PermissionMode>(*index);
}

Json permission_mode_json(PermissionMode mode) { return std::string(core::authz::permission_mode_text(mode)); }

Read<AbiRuntimeAuthorizationOptions> read_runtime_authorization_options(const Json& value) {
  using R = AbiRuntimeAuthorizationOptions;
  static const Record<R> record(
      "AbiRuntimeAuthorizationOptions",
      {fields::required("allowed_modes", &R::allowed_modes, read_mode_list),
       fields::required("compatibility_mode", &R::compatibility_mode, read_permission_mode),
       fields::optional("compatibility_capability_manifest_path", &R::compatibility_capability_manifest_path,
                        contract::read_string),
       fields::optional("compatibility_bounded_manifest_path", &R::compatibility_bounded_manifest_path,
                        contract::read_string),
       fields::required("unrestricted_acknowledged", &R::unrestricted_acknowledged, contract::read_bool),
       fields::required("max_session_ttl_seconds", &R::max_session_ttl_seconds, contract::read_u64),
       fields::required("max_idle_ttl_seconds", &R::max_idle_ttl_seconds, contract::read_u64)},
      {.unknown = contract::Unknown::refuse});
  return record.read(value);
}

Read<AbiDriverOptions> read_driver_options(const Json& value) {
  using R = AbiDriverOptions;
  static const Record<R> record(
      "AbiDriverOptions",
      {fields::defaulted("claude_code_compatibility", &R::claude_code_compatibility, contract::read_bool, true),
       fields::optional("authorization", &R::authorization, read_runtime_authorization_options, true)},
      {.unknown = contract::Unknown::refuse});
  return record.read(value);
}

std::expected<AbiDriverOptions, std::string> read_driver_options_text(std::string_view text) {
  auto parsed = read_json_text(text, JsonTextOptions{.refuse_duplicate_members = true});
  if (!parsed) {
    return refusal(parsed.error().text());
  }
  return read_driver_options(*parsed);
}

const DriverOptionsServices& process_driver_options_services() {
  static const DriverOptionsServices services{
      core::home::process_environment(),
      [](PolicySource source) -> const PolicySlot& { return core::policy::configured_permission_policy(source); },
      []() -> const core::authz::PermissionModeOutcome& { return core::authz::environment_permission_mode(); },
      [](const fs::path& path) {
        return core::manifest::load_capability_manifest(path, platform::default_platform(), system_clock());
      },
  };
  return services;
}

bool env_flag_enabled(const core::home::Environment& environment, std::string_view name) {
  return core::authz::environment_approval_switch(environment, name);
}

std::expected<std::optional<std::string>, std::string> resolve_compatibility_manifest_path(
    const AbiRuntimeAuthorizationOptions& options) {
  const auto& current = options.compatibility_capability_manifest_path;
  const auto& deprecated = options.compatibility_bounded_manifest_path;
  if (current && deprecated && *current != *deprecated) {
    return refusal("compatibility capability manifest path conflicts with its deprecated bounded-manifest alias");
  }
  return current ? current : deprecated;
}

std::expected<EmbeddedRuntimeConfig, std::string> runtime_config_from_driver_options(
    AbiDriverOptions options, const DriverOptionsServices& services) {
  if (!options.authorization) {
    // Runtime creation takes its authorization from the environment itself.
    return EmbeddedRuntimeConfig{};
  }
  const AbiRuntimeAuthorizationOptions& authorization = *options.authorization;
  const core::home::Environment& environment = services.environment;

  // 1. The configured policies, managed first.
  const PolicySlot& managed = services.policy(PolicySource::managed);
  const PolicySlot& user = services.policy(PolicySource::user);
  if (auto failure = policy_failure(managed, "managed")) {
    return refusal(std::move(*failure));
  }
  if (auto failure = policy_failure(user, "user")) {
    return refusal(std::move(*failure));
  }

  // 2. The launch-time mode, when the launcher said anything about it.
  if (environment.get(core::authz::kPermissionModeVariable) ||
      environment.get(core::authz::kBypassApprovalsVariable)) {
    const core::authz::PermissionModeOutcome& launched = services.launch_permission_mode();
    if (!launched) {
      return refusal("explicit runtime authorization conflicts with invalid compatibility environment: " +
                     launched.error());
    }
    if (*launched != authorization.compatibility_mode) {
      return refusal("explicit compatibility mode '" +
                     std::string(core::authz::permission_mode_text(authorization.compatibility_mode)) +
                     "' conflicts with trusted environment mode '" +
                     std::string(core::authz::permission_mode_text(*launched)) + "'");
    }
  }

  std::set<PermissionMode> allowed(authorization.allowed_modes.begin(), authorization.allowed_modes.end());

  // 3. A managed configuration may forbid unrestricted mode outright.
  if (allowed.contains(PermissionMode::unrestricted) && env_flag_enabled(environment, kDisableUnrestrictedVariable)) {
    return refusal("explicit runtime ceiling conflicts with managed configuration disabling unrestricted mode");
  }

  // 4. The manifest the environment names or approves.
  if (auto failure = check_manifest_environment(authorization, environment)) {
    return refusal(std::move(*failure));
  }

  // 5. The ceiling's own rules.
  if (allowed.empty()) {
    return refusal("runtime authorization ceiling must allow at least one mode");
  }
  if (authorization.max_idle_ttl_seconds == 0 ||
      authorization.max_idle_ttl_seconds > authorization.max_session_ttl_seconds) {
    return refusal("runtime authorization ceiling TTLs must be non-zero and idle TTL cannot exceed session TTL");
  }
  if (allowed.contains(PermissionMode::unrestricted) && !authorization.unrestricted_acknowledged) {
    return refusal("unrestricted runtime ceiling requires trusted launch-time acknowledgement");
  }

  // 6. The policies in effect.
  core::authz::RuntimeAuthorizationCeiling ceiling;
  auto user_digest = policy_digest_of(user);
  if (!user_digest) {
    return refusal(std::move(user_digest.error()));
  }
  auto managed_digest = policy_digest_of(managed);
  if (!managed_digest) {
    return refusal(std::move(managed_digest.error()));
  }
  ceiling.user_policy_digest = std::move(*user_digest);
  ceiling.managed_policy_digest = std::move(*managed_digest);

  // 7. The compatibility manifest.
  auto manifest_path = resolve_compatibility_manifest_path(authorization);
  if (!manifest_path) {
    return refusal(std::move(manifest_path.error()));
  }
  std::shared_ptr<const core::authz::CapabilityManifest> manifest;
  if (*manifest_path) {
    auto loaded = services.load_capability_manifest(fs::path(**manifest_path));
    if (!loaded) {
      return refusal(std::move(loaded.error()));
    }
    manifest = std::move(*loaded);
  }

  // 8. The configuration.
  ceiling.allowed_modes = std::move(allowed);
  ceiling.unrestricted_acknowledged = authorization.unrestricted_acknowledged;
  ceiling.max_session_ttl_seconds = authorization.max_session_ttl_seconds;
  ceiling.max_idle_ttl_seconds = authorization.max_idle_ttl_seconds;
  ceiling.trusted_mode_delegation = true;

  EmbeddedRuntimeConfig config;
  config.ceiling = std::move(ceiling);
  config.compatibility_mode = authorization.compatibility_mode;
  config.compatibility_manifest = std::move(manifest);
  return config;
}

std::expected<EmbeddedRuntimeConfig, std::string> runtime_config_from_driver_options(AbiDriverOptions options) {
  return runtime_config_from_driver_options(std::move(options), process_driver_options_services());
}

}  // namespace zor::driver::sdk
