#pragma once

// Exact scopes of protected resources: every path a protected call names
// (a recording or screenshot written to disk, a browser download folder,
// files uploaded into a page, a file put on the clipboard, a folder a
// trajectory is replayed from) turned into one canonical path, read from the
// desktop volume at that moment. The consent request describes that path,
// the capability manifest is compared with it and the staleness check
// compares with it later.
//
// Each check answers the canonical path (UTF-8, the system's verbatim form)
// or a refused result with the code "protected_resource_scope_invalid" and
// the text of the first rule that failed. Checks keep no state, block on the
// file system, take no lock, and create, change or delete nothing.
//
// Upload and clipboard paths must be absolute as given; only output paths
// and exact folders expand "~" (from HOME alone) and follow the current
// folder.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "driver/contract/tool_result.h"

namespace zor::platform {
class Platform;
}  // namespace zor::platform

namespace zor::driver::core::home {
class Environment;
}  // namespace zor::driver::core::home

namespace zor::driver::core::consent {

inline constexpr std::string_view kScopeInvalidCode = "protected_resource_scope_invalid";

// At most this many upload paths in one call.
inline constexpr std::size_t kMaxUploadPaths = 32;

template <class T>
using ScopeResult = std::expected<T, contract::ToolResult>;

// The field as a non-empty string, unchanged (no trimming, no resolution).
ScopeResult<std::string> require_exact_path_field(const Json& arguments, std::string_view field);

// The "files" array (1 to 32 elements), each through validate_upload_path;
// canonical paths in argument order, repeats kept.
ScopeResult<std::vector<std::string>> validate_file_resource_paths(platform::Platform& platform,
                                                                   const Json& arguments);

// One element of "files": an absolute path naming a regular file directly
// (not a link, not a folder).
ScopeResult<std::string> validate_upload_path(platform::Platform& platform, const Json& element);

// An absolute path naming a regular file directly.
ScopeResult<std::string> validate_clipboard_file_path(platform::Platform& platform, std::string_view path);

// A folder named directly (not a link, not a file), after resolve_scope_path.
ScopeResult<std::string> validate_exact_directory(platform::Platform& platform, const home::Environment& environment,
                                                  std::string_view path);

// Where a tool will create a file or folder, after resolve_scope_path: the
// canonical path when it exists, else the canonical path of its deepest
// existing folder followed by the missing names.
ScopeResult<std::string> canonicalize_exact_output_path(platform::Platform& platform,
                                                        const home::Environment& environment, std::string_view path);

// "~" alone and "~/" followed by more are expanded from HOME (no other tilde
// form; USERPROFILE is not read); a path still not absolute is joined to the
// process's current folder. The answer is the system's own path text.
ScopeResult<std::u16string> resolve_scope_path(platform::Platform& platform, const home::Environment& environment,
                                               std::string_view path);

// The same checks on this host's own file system, for the folders the
// driver keeps on this host rather than on the desktop's volume (a
// recording's folder, the trajectory a replay reads): POSIX paths, every
// link resolved as realpath(3) resolves it, the refusal texts of the checks
// above. "~" alone and "~/" followed by more are expanded from HOME; a path
// still not absolute is joined to this process's current folder; repeated
// and trailing "/" are dropped. A path holding a NUL names nothing.
//
// An existing folder named directly (its last component neither a link nor
// a file), canonical.
ScopeResult<std::string> validate_host_exact_directory(const home::Environment& environment, std::string_view path);
// Where a folder will be made: the canonical path when it exists, else the
// canonical path of its deepest existing folder followed by the missing
// names (at most paths::kMaxMissingNames, each an ordinary name).
ScopeResult<std::string> canonicalize_host_output_path(const home::Environment& environment, std::string_view path);

}  // namespace zor::driver::core::consent
