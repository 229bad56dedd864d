#include "driver/core/home/config_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "common/atomic_file.h"
#include "driver/core/home/paths.h"

namespace zor::driver::core::home {
namespace {

std::string config_system_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

// The file's bytes; nothing when it does not exist (also when a folder on
// its way is a file); a failure text when it
// cannot be opened or read or passes the bound. Opened without blocking, so
// a FIFO in the file's place reads as empty instead of stalling the caller.
std::expected<std::optional<std::string>, std::string> config_read_bytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) {
      return std::optional<std::string>();
    }
    return std::unexpected(config_system_text(error));
  }
  std::string bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int error = errno;
      ::close(fd);
      return std::unexpected(config_system_text(error));
    }
    if (n == 0) {
      break;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > kDriverConfigMaxBytes) {
      ::close(fd);
      return std::unexpected("more than " + std::to_string(kDriverConfigMaxBytes) + " bytes");
    }
  }
  ::close(fd);
  return std::optional<std::string>(std::move(bytes));
}

std::string config_refusal_text(const std::string& path, const DriverConfigFailure& failure) {
  switch (failure.problem) {
    case DriverConfigProblem::unreadable:
      return "cannot read " + path + ": " + failure.detail;
    case DriverConfigProblem::not_json:
      return path + " is not valid JSON (" + failure.detail + "); it was left unchanged";
    case DriverConfigProblem::not_object:
      break;
  }
  return path + " does not hold a JSON object; it was left unchanged";
}

}  // namespace

std::expected<Json, DriverConfigFailure> read_driver_config_document(const std::string& path) {
  auto bytes = config_read_bytes(path);
  if (!bytes) {
    return std::unexpected(DriverConfigFailure{DriverConfigProblem::unreadable, std::move(bytes.error())});
  }
  if (!*bytes) {
    return Json::object();
  }
  auto parsed =
      parse_json(**bytes, JsonLimits{.max_bytes = kDriverConfigMaxBytes, .max_depth = kDriverConfigMaxDepth});
  if (!parsed) {
    return std::unexpected(DriverConfigFailure{DriverConfigProblem::not_json, std::move(parsed.error())});
  }
  if (parsed->is_null()) {
    return Json::object();
  }
  if (!parsed->is_object()) {
    return std::unexpected(DriverConfigFailure{DriverConfigProblem::not_object, {}});
  }
  return std::move(*parsed);
}

std::expected<Json, std::string> read_driver_config_for_update(const std::string& path) {
  auto document = read_driver_config_document(path);
  if (!document) {
    return std::unexpected(config_refusal_text(path, document.error()));
  }
  return std::move(*document);
}

std::optional<Json> read_driver_config_key(const std::optional<std::string>& config_file, std::string_view key) {
  if (!config_file) {
    return std::nullopt;
  }
  const auto document = read_driver_config_document(*config_file);
  if (!document) {
    return std::nullopt;
  }
  const Json* value = find_member(*document, key);
  if (value == nullptr) {
    return std::nullopt;
  }
  return *value;
}

std::optional<Json> read_driver_config_key(std::string_view key) {
  return read_driver_config_key(driver_config_location(), key);
}

std::expected<void, std::string> update_driver_config(const std::optional<std::string>& config_file,
                                                      const DriverConfigChange& change) {
  return update_driver_config(config_file, change, {});
}

std::expected<void, std::string> update_driver_config(const std::optional<std::string>& config_file,
                                                      const DriverConfigChange& change,
                                                      std::string_view write_failure_prefix) {
  return update_driver_config(config_file, change, write_failure_prefix, {});
}

std::expected<void, std::string> update_driver_config(const std::optional<std::string>& config_file,
                                                      const DriverConfigChange& change,
                                                      std::string_view write_failure_prefix,
                                                      const std::function<void()>& published) {
  if (!config_file) {
    return std::unexpected(std::string("$HOME is not set"));
  }
  const std::string& path = *config_file;
  const std::lock_guard lock(driver_config_write_mutex());
  auto document = read_driver_config_for_update(path);
  if (!document) {
    return std::unexpected(std::move(document.error()));
  }
  if (auto changed = change(*document); !changed) {
    return std::unexpected(std::move(changed.error()));
  }
  // What is written must read back: a file past the readers' bounds would
  // read as nothing at the next start, every other setting with it.
  if (json_depth(*document) > kDriverConfigMaxDepth) {
    return std::unexpected("the new content of " + path + " would nest deeper than " +
                           std::to_string(kDriverConfigMaxDepth) + " levels; it was left unchanged");
  }
  std::string text;
  try {
    text = document->dump(2);
  } catch (const Json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  if (text.size() > kDriverConfigMaxBytes) {
    return std::unexpected("the new content of " + path + " would be larger than " +
                           std::to_string(kDriverConfigMaxBytes) + " bytes; it was left unchanged");
  }
  const std::filesystem::path target(path);
  if (target.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(target.parent_path(), error);
    if (error) {
      return std::unexpected(config_system_text(error.value()));
    }
  }
  if (auto written = write_file_atomically(target, text); !written) {
    return std::unexpected(std::string(write_failure_prefix) + written.error());
  }
  if (published) {
    published();
  }
  return {};
}

std::expected<void, std::string> set_driver_config_key(const std::optional<std::string>& config_file,
                                                       std::string_view key, Json value) {
  return update_driver_config(config_file, [&](Json& object) -> std::expected<void, std::string> {
    object[std::string(key)] = std::move(value);
    return {};
  });
}

std::expected<void, std::string> set_driver_config_key(std::string_view key, Json value) {
  return set_driver_config_key(driver_config_location(), key, std::move(value));
}

std::mutex& driver_config_write_mutex() {
  // Never destroyed: a writer may still run while the process exits.
  static auto* mutex = new std::mutex();
  return *mutex;
}

}  // namespace zor::driver::core::home
