#pragma once

// Processes by the names the agent shows for them: a process's executable
// path, and its display name (the FileDescription of the executable's
// version resource, else the file's stem), read through the platform seam.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zor::platform {
class Platform;
}

namespace zor::infra::device_agent::audio {

// The display names worked out so far, by image path. An entry is never
// removed or refreshed: two processes of one executable get the same name
// even if the file changed in between. The lock is held only for a lookup or
// an insert, never while a file is read. The agent keeps one for its whole
// run (its desktop object holds it).
class DisplayNameCache {
 public:
  std::optional<std::string> find(const std::string& image_path) const;
  void insert(const std::string& image_path, const std::string& name);

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::string> names_;
};

// The full Win32 path of the process's executable; nothing when the process
// cannot be opened or queried (or its path does not fit 1024 units).
std::optional<std::string> process_image_path(zor::platform::Platform& platform, std::uint32_t pid);

// The application's display name for the process: the FileDescription of
// its executable's version resource (the resource's own translations
// first, then "040904b0" and "040904e4"), trimmed, else the executable's
// stem. Empty when the process has no image path (nothing is cached then).
std::string process_display_name(zor::platform::Platform& platform, DisplayNameCache& cache, std::uint32_t pid);

// The last part of a path (after its last "\" or "/") without a final
// ".exe" in any case, unless that dot starts the name.
std::string exe_file_stem(std::string_view path);

// UTF-16 units of the text with one terminating 0 unit.
std::u16string to_wide_nul(std::string_view text);

}  // namespace zor::infra::device_agent::audio
