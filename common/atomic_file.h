#pragma once

// Persisted files are replaced whole: the new content goes to a temporary file
// in the same folder, is flushed to disk, and is renamed over the target, so a
// reader sees either the old file or the new one, never a torn write.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zor {

// Writes `bytes` to `path` atomically. Missing parent folders are not created.
// On failure the target is unchanged and the error names the step and the
// system's reason.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace zor
