#pragma once

// How the recorder writes its files. A recording lives on this host's file
// system, as the driver's other own files (configuration, history) do; the
// writer is an interface so that tests can make a chosen write fail (tests
// run as root, where permissions cannot).
//
// Every JSON file is pretty-printed with two-space indentation and written
// through a temporary file beside it (the target with its extension replaced
// by "tmp", or "tmp" added when it has none) that then replaces the target.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace zor::driver::core::recording {

class RecorderFiles {
 public:
  virtual ~RecorderFiles() = default;
  // Each answers the failure's text, or none.
  virtual std::optional<std::string> create_directories(const std::filesystem::path& path) = 0;
  virtual std::optional<std::string> write_file(const std::filesystem::path& path, std::string_view bytes) = 0;
  virtual std::optional<std::string> rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
};

// This host's file system.
class HostRecorderFiles final : public RecorderFiles {
 public:
  std::optional<std::string> create_directories(const std::filesystem::path& path) override;
  std::optional<std::string> write_file(const std::filesystem::path& path, std::string_view bytes) override;
  std::optional<std::string> rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
};

RecorderFiles& host_recorder_files();

// Two-space pretty text; invalid UTF-8 inside strings is replaced.
std::string pretty_json(const Json& value);

// The temporary file a JSON write of `path` goes through.
std::filesystem::path temporary_json_path(const std::filesystem::path& path);

std::optional<std::string> write_json_file_atomic(RecorderFiles& files, const std::filesystem::path& path,
                                                  const Json& value);

}  // namespace zor::driver::core::recording
