#pragma once

// Authorizing a trusted session on a runtime: the requested mode must lie
// inside the runtime's ceiling, the lifetimes must fit it, a bounded session
// must bring a capability manifest fit for its mode, and neither its public
// nor its transport session may already belong to a live context. Success
// binds a new context under a fresh action connection of a fresh host lease;
// every refusal is one of fourteen codes, each with a fixed sentence and
// the host interface's status.
//
// The runtime itself (its gate, its lifetime) is the host side's: this check
// sees it only through `TrustedSessionAuthority`. The context registry's lock
// is held for the purge, the duplicate check and the binding, and again for
// the resolution that follows; never while the manifest is checked.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "driver/core/authz/permission_mode.h"
#include "driver/core/authz/session_authorization.h"
#include "driver/core/authz/trusted_sessions.h"

namespace zor {
class Clock;
}  // namespace zor

namespace zor::platform {
class Platform;
}  // namespace zor::platform

namespace zor::driver::core::authz {

struct RuntimeAuthorizationCeiling;

// The flags a trusted session's context starts with (both on).
inline constexpr std::uint8_t kTrustedContextFlags = 0b11;

inline constexpr std::string_view kInvalidManifestPrefix = "invalid capability manifest: ";
inline constexpr std::string_view kDirectSessionPrefix = "direct-";

struct TrustedSessionRequest {
  // Non-blank; used as given.
  std::string public_session;
  std::string transport_session;
  std::uint64_t ttl_seconds = 0;
  std::uint64_t idle_ttl_seconds = 0;
  std::shared_ptr<const CapabilityManifest> manifest;
  PermissionMode mode = PermissionMode::standard;
};

// What the check reads of the runtime. Everything outlives the call; the
// registry's `runtime_id()` is the daemon generation.
struct TrustedSessionAuthority {
  // Whether the owning runtime still accepts new sessions; asked first.
  std::function<bool()> accepting_sessions;
  const RuntimeAuthorizationCeiling& ceiling;
  TrustedSessionTable& contexts;
  // Dates the context and its authorization record (which keeps it).
  const Clock& clock;
};

// The authorization part of a trusted session: its public label, the bound
// context, the host lease, the daemon generation and the action connection
// the context is entered under. The host side adds its references to the
// runtime and releases what the record registered when it goes.
struct TrustedSessionRecord {
  std::string public_session;
  std::shared_ptr<const SessionAuthorizationContext> context;
  TrustedSessionKey host_lease{};
  RuntimeIdentifier generation{};
  TrustedSessionKey action_connection{};
};

// The checks in their order, the first failure deciding: the runtime
// accepts sessions; mode delegation is on; the generation holds; the mode is
// in the ceiling, unrestricted only when acknowledged; both lifetimes are
// non-zero, within the ceiling's maxima (which must be set) and the idle one
// within the other; bounded brings a manifest; a manifest is alive for the
// mode; the registry binds; the binding resolves.
std::expected<TrustedSessionRecord, TrustedSessionRefusal> authorize_trusted_session(
    const TrustedSessionAuthority& authority, TrustedSessionRequest request);

struct TrustedSessionRefusalMessage {
  std::string_view text;
  // The host interface's status: 4 when the runtime no longer accepts
  // sessions, 1 for every other refusal.
  std::uint32_t status = 1;
};

TrustedSessionRefusalMessage trusted_session_refusal_message(TrustedSessionRefusal refusal);

// The manifest at `path` (the host file system; `platform` resolves its
// desktop paths, `clock` dates its expiry), or "invalid capability
// manifest: " and the loader's text.
std::expected<std::shared_ptr<const CapabilityManifest>, std::string> load_trusted_session_manifest(
    std::string_view path, platform::Platform& platform, const Clock& clock);

// The text when it has something besides Unicode white space, kept
// untrimmed; otherwise nothing.
std::optional<std::string> non_blank_string(std::optional<std::string> text);

// "direct-" and a new random version-4 UUID in its 36-character form.
std::string direct_session_label();

}  // namespace zor::driver::core::authz
