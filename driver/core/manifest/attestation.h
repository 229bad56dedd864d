#pragma once

// Holding a session inside its capability manifest: whether the manifest is
// still alive, whether it allows a tool, whether a call's own arguments
// (navigation, attaching to an existing browser profile, launching an
// application) stay inside it, and whether the exact resource a protected
// operation attests is granted.
//
// Every check answers success or one error text; the first failing check
// decides the text and nothing after it is examined. A malformed attested
// scope (a missing or mistyped key) is never admitted. The manifest is read
// only, without a lock, from any thread; nothing here keeps state.
//
// Integers in arguments and scopes are JSON integers only: a floating-point
// number never counts (12.0 is no pid). A pid is a signed 64-bit value; a
// window id is a non-negative one.
//
// Paths are compared two ways. Grants compare the canonical texts
// case-sensitively, component by component; the deny list compares full
// Unicode lower case (final sigma included), component by component. In
// both, C:\ab is not within C:\a.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json.h"
#include "driver/core/authz/permission_mode.h"

namespace zor {
class Clock;
}  // namespace zor

namespace zor::driver::core::authz {
struct CapabilityManifest;
}  // namespace zor::driver::core::authz

namespace zor::driver::core::manifest {

struct PathGrants;

// Success, or the one text that refuses.
using Attestation = std::expected<void, std::string>;

enum class ManifestToolDecision : std::uint8_t { allowed, denied, outside };

// "type_text_chars" is decided as "type_text" and "run_actions" as
// "run_steps"; nothing is trimmed and case matters. A denied name is denied
// even when it is also allowed.
ManifestToolDecision manifest_tool_decision(const authz::CapabilityManifest& manifest, std::string_view tool);

// In bounded mode the manifest must carry both an expiry and an idle timeout;
// then, when it has an expiry, the wall clock of `clock` in whole
// milliseconds must not be past it (the manifest lives through its last
// millisecond; a clock before 1970 keeps every manifest alive).
Attestation check_manifest_expiry(const authz::CapabilityManifest& manifest, authz::PermissionMode mode,
                                  const Clock& clock);

// The arguments of "browser_navigate" (its "url"), of "browser_prepare"
// attaching to an existing profile ("pid", "window_id") and of "launch_app"
// (every one of "bundle_id", "aumid", "name", "path", "launch_path" given);
// every other tool passes.
Attestation attest_bounded_browser_or_launch(const authz::CapabilityManifest& manifest, std::string_view tool,
                                             const Json& arguments);

// The origin of a URL or origin text (`normalize_browser_origin`, whose
// texts are passed on) must be one of the manifest's origins.
Attestation attest_live_browser_origin(const authz::CapabilityManifest& manifest, std::string_view url_or_origin);

// The resource `scope` attested for the protected `operation` (an
// enforcement adapter id) must lie inside the manifest: dispatched on the
// operation and the scope's "kind" to the window, application, browser,
// clipboard, history, process, configuration and file rules, file transfers
// first passing the deny list.
Attestation attest_operation_against_manifest(const authz::CapabilityManifest& manifest, std::string_view operation,
                                              const Json& scope);

// Whether `path` is `base` or lies below it, in full Unicode lower case.
bool path_is_within(std::string_view path, std::string_view base);
// Whether some member of `paths` lies within `path` or `path` within it.
bool paths_overlap_any(std::span<const std::string> paths, std::string_view path);

// With `allowed` and an object, sets "_security_prompt_input_allowed" to
// true (replacing any earlier value); otherwise leaves `arguments` alone.
void mark_security_prompt_input_allowed(bool allowed, Json& arguments);

// The parts of the rules above, for the callers that need them alone.

// Whether the scope's "bundle_id" or "/fingerprint/executable" names one of
// the manifest's application identities.
bool application_identity_matches(const authz::CapabilityManifest& manifest, const Json& scope);

// After trimming: a letter, ":" and a separator, or two backslashes first.
bool looks_like_windows_path(std::string_view text);

// One form for the spellings of a drive or share path: "/" as "\", a "\\?\"
// or "\\?\UNC\" prefix removed, empty names dropped, every name in full
// Unicode lower case. Nothing for a device path, a bare drive or share, a
// "." or ".." name, or anything that does not start with a drive or a share.
std::optional<std::string> normalize_windows_path_for_match(std::string_view text);

// Whether the canonical `path` is granted: an exact entry byte for byte, or a
// folder grant that is the path itself, its parent (non-recursive) or any
// ancestor (recursive), compared case-sensitively component by component.
// A path with a "." or ".." component, or with a "/" inside a verbatim
// path's name, lies within no folder grant.
bool path_within_grants(std::string_view path, const PathGrants& grants);

}  // namespace zor::driver::core::manifest
