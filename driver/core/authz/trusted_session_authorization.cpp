#include "driver/core/authz/trusted_session_authorization.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "common/clock.h"
#include "common/uuid.h"
#include "driver/core/authz/permission_modes.h"
#include "driver/core/manifest/attestation.h"
#include "driver/core/manifest/capability_manifest.h"
#include "driver/core/manifest/loading.h"
#include "lib/unicode/unicode.h"

namespace zor::driver::core::authz {

namespace {

constexpr std::array<std::string_view, 14> kTrustedSessionRefusalTexts{
    "the owning runtime is not accepting new sessions",
    "trusted per-session mode delegation is not enabled for this daemon",
    "the requested session mode is outside the daemon authorization ceiling",
    "unrestricted session mode lacks trusted launch-time risk acceptance",
    "the trusted host or action connection belongs to another daemon generation",
    "the action connection is not owned by this trusted host lease",
    "the action connection already has an authorization context",
    "the public or transport session is already bound to a live authorization context",
    "the action connection has no live authorization context",
    "the public or transport session does not match the bound authorization context",
    "the authorization context expired",
    "session and idle TTLs must be non-zero and within the daemon ceiling",
    "bounded mode requires an immutable capability manifest",
    "the capability manifest is invalid for the selected permission mode",
};

std::unexpected<TrustedSessionRefusal> refuse_trusted_session(TrustedSessionRefusal refusal) {
  return std::unexpected(refusal);
}

bool trusted_lifetimes_fit(const RuntimeAuthorizationCeiling& ceiling, std::uint64_t ttl, std::uint64_t idle) {
  if (ttl == 0 || idle == 0) return false;
  if (!ceiling.max_session_ttl_seconds || ttl > *ceiling.max_session_ttl_seconds) return false;
  if (!ceiling.max_idle_ttl_seconds || idle > *ceiling.max_idle_ttl_seconds) return false;
  return idle <= ttl;
}

// The new context's authorization record: the manifest's wall-clock expiry,
// a deadline one TTL from now, and the idle TTL lowered to a shorter idle
// timeout of the manifest.
std::shared_ptr<SessionAuthorization> trusted_session_authorization(const Clock& clock,
                                                                    const TrustedSessionRequest& request) {
  SessionAuthorizationLimits limits;
  SecondsNanos idle{request.idle_ttl_seconds, 0};
  if (request.manifest) {
    limits.expires_at_unix_ms = request.manifest->expires_at_unix_ms;
    if (request.manifest->idle_timeout) {
      idle = std::min(idle, *request.manifest->idle_timeout);
    }
  }
  limits.deadline = deadline_after(clock.now(), SecondsNanos{request.ttl_seconds, 0});
  limits.idle_timeout = idle;
  return std::make_shared<SessionAuthorization>(clock, limits);
}

}  // namespace

std::expected<TrustedSessionRecord, TrustedSessionRefusal> authorize_trusted_session(
    const TrustedSessionAuthority& authority, TrustedSessionRequest request) {
  using R = TrustedSessionRefusal;
  const RuntimeAuthorizationCeiling& ceiling = authority.ceiling;
  TrustedSessionTable& contexts = authority.contexts;

  // 1. A runtime on its way out takes no new session.
  if (!authority.accepting_sessions()) {
    return refuse_trusted_session(R::runtime_not_accepting);
  }

  // 2. The host lease and its action connection, under the generation in
  // force now.
  const TrustedSessionKey host_lease = random_uuid_v4();
  const TrustedSessionKey action_connection = random_uuid_v4();
  const TrustedSessionKey connection_lease = host_lease;
  const RuntimeIdentifier generation = contexts.runtime_id();

  // 3.
  if (!ceiling.trusted_mode_delegation) {
    return refuse_trusted_session(R::delegation_disabled);
  }
  // 4. Both were made just now under the current generation; only a state
  // replaced meanwhile could differ.
  if (contexts.runtime_id() != generation) {
    return refuse_trusted_session(R::other_generation);
  }
  if (connection_lease != host_lease) {
    return refuse_trusted_session(R::connection_not_owned);
  }
  // 5. and 6.
  if (!ceiling.allowed_modes.contains(request.mode)) {
    return refuse_trusted_session(R::mode_outside_ceiling);
  }
  if (request.mode == PermissionMode::unrestricted && !ceiling.unrestricted_acknowledged) {
    return refuse_trusted_session(R::unrestricted_unacknowledged);
  }
  // 7.
  if (!trusted_lifetimes_fit(ceiling, request.ttl_seconds, request.idle_ttl_seconds)) {
    return refuse_trusted_session(R::lifetimes_outside_ceiling);
  }
  // 8. Outside the registry's lock.
  if (request.mode == PermissionMode::bounded && !request.manifest) {
    return refuse_trusted_session(R::manifest_required);
  }
  if (request.manifest && !manifest::check_manifest_expiry(*request.manifest, request.mode, authority.clock)) {
    return refuse_trusted_session(R::manifest_invalid_for_mode);
  }

  // 9. and 10. Purge, duplicate checks and binding under one hold.
  const Clock& clock = authority.clock;
  auto bound = contexts.bind(action_connection, request.public_session, request.transport_session, [&] {
    auto context = std::make_shared<SessionAuthorizationContext>();
    context->expires_at_unix_ms =
        saturating_add_ms(unix_time_ms(clock), span_ms(SecondsNanos{request.ttl_seconds, 0}));
    context->runtime_id = generation;
    context->public_session = request.public_session;
    context->session_identity = request.transport_session;
    context->user_policy_digest = ceiling.user_policy_digest;
    context->managed_policy_digest = ceiling.managed_policy_digest;
    context->authorization = trusted_session_authorization(clock, request);
    context->manifest = request.manifest;
    context->trusted = TrustedSessionData{kTrustedContextFlags, action_connection, host_lease};
    context->permission_mode = request.mode;
    return std::shared_ptr<const SessionAuthorizationContext>(std::move(context));
  });
  if (bound) {
    return refuse_trusted_session(*bound);
  }

  // 11. Resolved as every later call resolves it.
  if (contexts.runtime_id() != generation) {
    return refuse_trusted_session(R::other_generation);
  }
  auto resolved = contexts.resolve(action_connection, generation, request.public_session, request.transport_session);
  if (!resolved) {
    return refuse_trusted_session(resolved.error());
  }

  // 12.
  TrustedSessionRecord record;
  record.public_session = std::move(request.public_session);
  record.context = std::move(*resolved);
  record.host_lease = host_lease;
  record.generation = generation;
  record.action_connection = action_connection;
  return record;
}

TrustedSessionRefusalMessage trusted_session_refusal_message(TrustedSessionRefusal refusal) {
  const auto index = static_cast<std::size_t>(refusal);
  if (index >= kTrustedSessionRefusalTexts.size()) {
    return {kTrustedSessionRefusalTexts[0], 4};
  }
  return {kTrustedSessionRefusalTexts[index], refusal == TrustedSessionRefusal::runtime_not_accepting ? 4u : 1u};
}

std::expected<std::shared_ptr<const CapabilityManifest>, std::string> load_trusted_session_manifest(
    std::string_view path, platform::Platform& platform, const Clock& clock) {
  auto loaded = manifest::load_capability_manifest(std::filesystem::path(std::string(path)), platform, clock);
  if (!loaded) {
    return std::unexpected(std::string(kInvalidManifestPrefix) + loaded.error());
  }
  return std::move(*loaded);
}

std::optional<std::string> non_blank_string(std::optional<std::string> text) {
  if (!text || unicode::trim_unicode_space(*text).empty()) {
    return std::nullopt;
  }
  return text;
}

std::string direct_session_label() { return std::string(kDirectSessionPrefix) + random_uuid_v4_text(); }

}  // namespace zor::driver::core::authz
