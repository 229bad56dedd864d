#include "driver/core/recording/files.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace zor::driver::core::recording {

std::optional<std::string> HostRecorderFiles::create_directories(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) {
    return "failed to create " + path.string() + ": " + error.message();
  }
  return std::nullopt;
}

std::optional<std::string> HostRecorderFiles::write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    return "failed to write " + path.string() + ": " + std::strerror(errno);
  }
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    return "failed to write " + path.string() + ": " + std::strerror(errno);
  }
  return std::nullopt;
}

std::optional<std::string> HostRecorderFiles::rename(const std::filesystem::path& from,
                                                     const std::filesystem::path& to) {
  std::error_code error;
  std::filesystem::rename(from, to, error);
  if (error) {
    return "failed to replace " + to.string() + ": " + error.message();
  }
  return std::nullopt;
}

RecorderFiles& host_recorder_files() {
  static auto* files = new HostRecorderFiles();
  return *files;
}

std::string pretty_json(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

std::filesystem::path temporary_json_path(const std::filesystem::path& path) {
  std::filesystem::path temporary = path;
  temporary.replace_extension("tmp");
  return temporary;
}

std::optional<std::string> write_json_file_atomic(RecorderFiles& files, const std::filesystem::path& path,
                                                  const Json& value) {
  const std::filesystem::path temporary = temporary_json_path(path);
  if (auto failed = files.write_file(temporary, pretty_json(value))) {
    return failed;
  }
  return files.rename(temporary, path);
}

}  // namespace zor::driver::core::recording
