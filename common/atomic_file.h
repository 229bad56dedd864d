#pragma once

// Persisted files are replaced whole: the new content goes to a temporary file
// in the same folder, is flushed to disk, and is renamed over the target, so a
// reader sees either the old file or the new one, never a torn write.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zor {

// Writes `bytes` to `path` atomically. Missing parent folders are not created.
// On failure the target is unchanged and the error names the step and the
// system's reason.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Why a bounded read gave no text.
enum class BoundedReadError { cannot_open, too_large, read_failed };

// The whole content of the file at `path`, read in chunks and given up as
// soon as it passes `max_bytes`, so an endless or huge file costs no more
// than the bound in memory.
std::expected<std::string, BoundedReadError> read_file_bounded(const std::filesystem::path& path,
                                                               std::size_t max_bytes);

}  // namespace zor
