#pragma once

// The paths a contained perception worker runs from, reads and writes, each
// resolved to the final path the volume reports for an open handle on it
// (links followed, the verbatim long form "\\?\C:\..."), and compared
// component by component, never as text.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "driver/core/perception/errors.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::perception::containment {

using core::perception::VisualParseError;

template <class T>
using Launch = std::expected<T, VisualParseError>;

// Component order and equality of final paths.
bool same_path(std::u16string_view a, std::u16string_view b);
bool path_less(std::u16string_view a, std::u16string_view b);
// `path` equals `base` or lies inside it (starts with its components).
bool path_starts_with(std::u16string_view path, std::u16string_view base);

// The final path of a regular file: "failed to resolve a perception worker
// executable" (I/O detail) when it cannot be opened or read, "a perception
// worker executable is not a file" when it is a folder or a link.
Launch<std::u16string> resolve_worker_executable(platform::Platform& platform, std::u16string_view path);
// The final path of a folder (the sandbox texts).
Launch<std::u16string> resolve_sandbox_directory(platform::Platform& platform, std::u16string_view path);
// The folder to grant read access for: the path's final path when it is a
// folder, else its parent; refused when too broad (fewer than two names, a
// folder right inside one named "users" in any case, or the final path of
// the desktop's USERPROFILE).
Launch<std::u16string> resolve_read_sandbox_directory(platform::Platform& platform, std::u16string_view path);
// Sorted by component order, duplicates and folders inside a kept one
// dropped.
std::vector<std::u16string> normalize_sandbox_directories(std::vector<std::u16string> directories);

// An absolute Windows path: a drive or UNC prefix and a root.
bool is_absolute_windows_path(std::u16string_view path);

// The worker's arguments as it receives them: an absolute path naming an
// existing entry (a link counts, as itself) replaced by its final path as
// UTF-8 (unpaired surrogates as U+FFFD); a path that then cannot be
// resolved gives "failed to resolve a perception worker argument for
// launch" (I/O detail). Everything else unchanged.
Launch<std::vector<std::string>> map_worker_arguments(platform::Platform& platform,
                                                      const std::vector<std::string>& arguments);

// The two lists the grants work on, each normalised.
struct SandboxDirectories {
  std::vector<std::u16string> read;   // private folder, the executable's and every existing absolute argument's
  std::vector<std::u16string> write;  // the private folder
};
Launch<SandboxDirectories> sandbox_directories(platform::Platform& platform, std::u16string_view private_directory,
                                               std::u16string_view executable,
                                               const std::vector<std::string>& arguments);

}  // namespace zor::driver::platform_windows::perception::containment
