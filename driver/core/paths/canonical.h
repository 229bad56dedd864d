#pragma once

// Canonical paths on the desktop volume, read through the platform seam's
// file facility only (platform/files.h): the status of an entry with and
// without following links, the path the system reports for an open handle,
// and the walk to the deepest existing ancestor of a path that does not
// exist yet.
//
// Two callers word the answers: the capability manifest's path checks and
// the protected-resource scopes of tool calls. Both want the same walk but
// their own texts, so the walk answers a reason, not a text.
//
// Every call opens handles only for the moment it needs them and closes
// them before it returns, whatever the outcome. File-system calls block and
// take no lock; nothing here writes to the volume.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/errors.h"

namespace zor::platform {
class Platform;
}  // namespace zor::platform

namespace zor::driver::core::paths {

// The attributes and reparse tag of one entry.
struct FileStatus {
  std::uint32_t attributes = 0;
  std::uint32_t reparse_tag = 0;

  // A reparse point (attribute 0x400) whose tag stands for another name
  // (bit 29): symbolic links and directory junctions.
  bool is_symlink() const;
  // The directory attribute (0x10), and not a link.
  bool is_directory() const;
  // Neither the directory attribute nor a link.
  bool is_regular_file() const;

  friend bool operator==(const FileStatus&, const FileStatus&) = default;
};

// The entry the path names with every link followed ("target status"), or
// the entry itself when it is a link ("link status"). Both open without
// access rights and with backup semantics so folders open too.
platform::OsResult<FileStatus> target_status(platform::Platform& platform, std::u16string_view path);
platform::OsResult<FileStatus> link_status(platform::Platform& platform, std::u16string_view path);

// The path the system reports for the entry, every link resolved: the
// verbatim form ("\\?\C:\Users\Ana", "\\?\UNC\server\share\x"). A path that
// does not fit the first buffer is asked for once more with the size the
// system asked for; when it still does not fit (it grew in between), the
// call fails with insufficient_buffer.
platform::OsResult<std::u16string> canonical_path(platform::Platform& platform, std::u16string_view path);

// The process's current folder, read the same way (first buffer, one retry).
platform::OsResult<std::u16string> current_directory(platform::Platform& platform);

// Failure codes that mean "no such entry" to the walk: file and path not
// found, and for shares no such server or share.
bool is_not_found(std::uint32_t code);
// The failure code that means a component of the path is not a folder.
bool is_not_a_directory(std::uint32_t code);

// The system's text for an error: its message, " (os error ", the code and
// ")"; "os error N" alone when the system has no message for the code.
std::string os_error_text(const platform::Errors& errors, std::uint32_t code);

// Why the walk gave up. The reasons that carry an operating-system code say
// at which step the system failed.
enum class WalkFailure : std::uint8_t {
  // The whole path exists but its canonical path could not be read (code).
  unresolved,
  // An entry on the way exists but its target does not: a link...
  broken_link,
  // ...or another entry that cannot be followed.
  unavailable_entry,
  // Every ancestor up to the root is missing, or a missing component has
  // no name (a root, a prefix, "..").
  no_existing_ancestor,
  // The system reported that a component is not a folder.
  ancestor_not_directory,
  // Any other failure while reading an entry's status on the way up, or
  // more missing names than kMaxMissingNames (code).
  inspection_failed,
  // The deepest existing ancestor could not be read again (code).
  ancestor_unavailable,
  // The deepest existing ancestor is not a folder.
  deepest_not_directory,
  // The deepest existing ancestor's canonical path could not be read (code).
  ancestor_unresolved,
  // A missing name is not exactly one ordinary name on its own.
  unsafe_component,
};

struct WalkError {
  WalkFailure failure = WalkFailure::unresolved;
  std::uint32_t code = 0;  // for the reasons that carry one

  friend bool operator==(const WalkError&, const WalkError&) = default;
};

// The most missing names the walk remembers. Each one costs three opens of
// the whole path, so a path of thousands of missing names (a 32,767-unit
// path has room for 16,383) would hold the caller for minutes; no tool
// creates more than a few folders at once. The walk gives up past this
// many as if the system had said the path is too long (inspection_failed
// with filename_exced_range).
inline constexpr std::size_t kMaxMissingNames = 64;

// The canonical path of `path`, which need not exist yet:
//  1. when its target status can be read, its canonical path;
//  2. otherwise the walk from the path towards the root, remembering the
//     names that are not found, up to the first entry whose target status
//     can be read (the deepest existing ancestor);
//  3. that ancestor read again, which must be a folder, and its canonical
//     path;
//  4. the remembered names appended to it, the one nearest the ancestor
//     first.
// Not found is file or path not found, no such server or share; not a
// folder is the directory-name error (267); an entry whose link status can
// be read but whose target status cannot stops the walk.
std::expected<std::u16string, WalkError> canonicalize_allowing_missing(platform::Platform& platform,
                                                                       std::u16string_view path);

}  // namespace zor::driver::core::paths
