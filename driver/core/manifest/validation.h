#pragma once

// Turns the person-written lists of a capability manifest into exact,
// comparable values: tool names of the reviewed vocabulary, positive
// process ids, application identities that cannot be confused, browser
// origins, and file paths the desktop's file system itself has resolved.
//
// Each check answers the value or one error text, stopping at the first
// failing entry; the loader ends the load with that text unchanged. Path
// checks read the desktop volume through the platform seam at the moment
// they run (blocking, no lock) and write nothing.

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/core/manifest/raw_resources.h"

namespace zor::platform {
class Platform;
}  // namespace zor::platform

namespace zor::driver::core::manifest {

// Which windows of an application a grant covers: every one.
enum class ApplicationWindowsScope : std::uint8_t { all };

// Which processes of an application may be terminated.
enum class ApplicationTerminateScope : std::uint8_t { deny, driver_launched, any };

// One validated entry of `apps`: exactly one of `bundle_id` (trimmed, not
// empty) and `executable` (a canonical path).
struct ApplicationIdentity {
  std::optional<std::string> bundle_id;
  std::optional<std::string> executable;
  bool launch = false;
  ApplicationWindowsScope windows = ApplicationWindowsScope::all;
  ApplicationTerminateScope terminate = ApplicationTerminateScope::deny;

  friend bool operator==(const ApplicationIdentity&, const ApplicationIdentity&) = default;
};

// A folder grant. The path is the canonical path as the system's own path
// text (UTF-16); a non-recursive grant covers the folder and its direct
// children, a recursive one everything below it.
struct DirectoryGrant {
  std::u16string path;
  bool recursive = false;

  friend bool operator==(const DirectoryGrant&, const DirectoryGrant&) = default;
};

// What `files`.`read` or `files`.`write` grants.
struct PathGrants {
  std::set<std::string> exact;               // canonical paths of the plain entries
  std::vector<DirectoryGrant> directories;   // in document order

  friend bool operator==(const PathGrants&, const PathGrants&) = default;
};

// Trimmed names, the two aliases applied ("type_text_chars" is "type_text",
// "run_actions" is "run_steps"), each a classified tool name, none twice.
// `label` is "allow", "deny" or "ask".
std::expected<std::set<std::string>, std::string> validate_tool_list(std::string_view label,
                                                                     std::span<const std::string> names);

// Process ids above zero, none twice.
std::expected<std::set<std::int64_t>, std::string> validate_pid_list(std::string_view label,
                                                                     std::span<const std::int64_t> pids);

// The `apps` entries, in document order.
std::expected<std::vector<ApplicationIdentity>, std::string> validate_application_resources(
    platform::Platform& platform, std::span<const RawApplicationResource> entries);

// Absolute paths without "..", not a root, without a trailing separator,
// each canonicalised; the canonical path must not be a root either (a
// junction or link to a drive or share), and a canonical path given twice is
// refused.
std::expected<std::set<std::string>, std::string> validate_exact_paths(platform::Platform& platform,
                                                                       std::string_view label,
                                                                       std::span<const std::string> paths);

// Plain entries become exact paths (repeats merged); folder entries need
// manifest version 2 and must not name an existing non-folder. Both pass
// the exact-path rules above, so no grant leads to a whole drive or share.
std::expected<PathGrants, std::string> validate_path_grants(platform::Platform& platform, std::string_view label,
                                                            std::span<const RawPathResource> entries,
                                                            std::uint32_t version);

// The canonical path of `path` (UTF-8), which need not exist yet: the
// canonical path of its deepest existing folder followed by the missing
// names. On failure, the reason text alone.
std::expected<std::string, std::string> canonicalize_manifest_path(platform::Platform& platform,
                                                                   std::string_view path);

// "scheme://host[:port]" of an http or https URL, or "about:blank"
// unchanged; error texts quote the input as given.
std::expected<std::string, std::string> normalize_browser_origin(std::string_view text);

}  // namespace zor::driver::core::manifest
