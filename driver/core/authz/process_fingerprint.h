#pragma once

// Process fingerprints: which process instance a call acts on. A pid alone
// proves nothing, since the system reuses ids; the fingerprint adds the
// process's start time and executable. The call pipeline ties authority to
// exact processes with it: termination in standard mode needs a process
// this runtime launched, a launch records the new process, and consent
// subjects under a capability manifest name the target process exactly.
//
// `launched_process_fingerprint` and `add_process_fingerprint` ask tools of
// the registry (`kill_app` for the fingerprint, `list_apps` for application
// facts) on the calling thread and take no lock of their own. Every failure
// to obtain a fingerprint is simply no fingerprint.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "common/json.h"

namespace zor::platform {
class Platform;
}  // namespace zor::platform

namespace zor::driver::core::tool {
class ToolRegistry;
struct CallContext;
}  // namespace zor::driver::core::tool

namespace zor::driver::core::consent {
struct ProcessIdentity;
}  // namespace zor::driver::core::consent

namespace zor::driver::core::authz {

struct ProcessFingerprint {
  std::int64_t pid = 0;
  // As the platform reports it.
  std::optional<std::uint64_t> start_time;
  std::optional<std::string> executable;
  bool operator==(const ProcessFingerprint&) const = default;
};

// {"pid":…,"start_time":…,"executable":…}, null for an absent value.
Json process_identity_to_json(const ProcessFingerprint& fingerprint);

// The object form (`pid` required, any signed 64-bit integer; `start_time`
// a non-negative integer or null; `executable` a string or null; other
// members skipped; a member given twice refused) or the array form
// [pid, start_time, executable] of exactly three elements. Failures are the
// reading kit's texts.
std::expected<ProcessFingerprint, std::string> process_fingerprint_from_json(const Json& value);

// The launched-process registry's record of the same process; none for a
// negative pid, which no launched process has.
std::optional<consent::ProcessIdentity> launched_process_identity(const ProcessFingerprint& fingerprint);

// The process that owns a window, given the pid the caller has in mind as a
// hint; none when no owner is known.
using WindowOwnerLookup = std::function<std::optional<std::int64_t>(std::int64_t pid_hint, std::uint64_t window_id)>;

// The owner as the desktop reports it (GetWindowThreadProcessId through the
// platform seam); none for a window that is gone or has no owning process.
// The hint is not needed there. `platform` outlives the lookup.
WindowOwnerLookup platform_window_owner_lookup(platform::Platform& platform);

// What the fingerprint operations read of the driver: its tools and the
// optional window-owner lookup.
struct FingerprintSources {
  const tool::ToolRegistry* tools = nullptr;
  WindowOwnerLookup window_owner;
};

// The `kill_app` tool's fingerprint of process `pid`: its protected-resource
// identity for "process_control" and {"pid": pid}, member `fingerprint`.
// None without the tool, without an answer, on a failed answer or one that
// does not read.
std::optional<ProcessFingerprint> launched_process_fingerprint(const tool::ToolRegistry& tools,
                                                               const tool::CallContext& context, std::int64_t pid);

// Completes a consent subject (an object; anything else is left alone) for
// process `pid`, or for the owner of the subject's `window_id` when the
// lookup knows it: `fingerprint` from `launched_process_fingerprint`, then
// `bundle_id` and `launch_path` of the first `list_apps` entry with that
// pid (each only when present and not null).
void add_process_fingerprint(const FingerprintSources& sources, const tool::CallContext& context, Json& subject,
                             std::int64_t pid);

}  // namespace zor::driver::core::authz
