#pragma once

// The driver's configuration file ("config.json" in ".zor-driver" under the
// home folder, `driver_config_location`): one JSON object of settings that
// outlive the process.
//
// The file is outside input. Every reader reads it through
// `read_driver_config_document`: at most 4 MiB, nesting at most 64 levels,
// and a file that cannot be taken as a JSON object reads as nothing.
//
// Every writer goes through `update_driver_config`, one procedure: it holds
// `driver_config_write_mutex()` across the read, the change and the write,
// so updates within the process never lose one another; it never rewrites
// a file it could not read as a JSON object (the file is left byte for
// byte as it was and the call fails), so no other setting is ever dropped;
// and it replaces the file through a temporary file and a rename, so a
// reader never sees half a file and a crash leaves the old one.

#include <cstddef>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace zor::driver::core::home {

inline constexpr std::size_t kDriverConfigMaxBytes = 4u * 1024u * 1024u;
inline constexpr std::size_t kDriverConfigMaxDepth = 64;

// Why a configuration file that exists could not be taken as an object.
enum class DriverConfigProblem {
  unreadable,  // cannot be opened or read, or is larger than the bound
  not_json,    // not JSON, or nested past the bound
  not_object,  // JSON, but neither an object nor null
};

struct DriverConfigFailure {
  DriverConfigProblem problem;
  // The system's or the JSON reader's text; empty for `not_object`.
  std::string detail;
};

// The file's top-level object: an empty object when the file does not
// exist or holds JSON null; a failure when it exists and is anything else.
std::expected<Json, DriverConfigFailure> read_driver_config_document(const std::string& path);

// The same for a writer, with its refusal text (below) naming the file:
// a writer that must keep its own write procedure starts from this, under
// `driver_config_write_mutex()`.
std::expected<Json, std::string> read_driver_config_for_update(const std::string& path);

// A copy of the member `key` of the configuration file, or nothing: no
// location, a file that is missing or cannot be read, not JSON, not an
// object, or without the member.
std::optional<Json> read_driver_config_key(const std::optional<std::string>& config_file, std::string_view key);
// The same for the driver's own configuration file.
std::optional<Json> read_driver_config_key(std::string_view key);

// Changes the file's top-level object with `change` and writes it back
// (two-space indentation, no line feed at the end), creating the file's
// folders when missing. Fails with "$HOME is not set" without a location,
// with the reading failure's text when the file cannot be taken as an
// object (nothing is written), with `change`'s own error (nothing is
// written), or with the system's text when the folder or the file cannot
// be written (the old file stays). A new content the readers would refuse
// (past 4 MiB or 64 levels) is not written either. The refusals of a file that exists:
// "cannot read {path}: {system text}", "{path} is not valid JSON ({reader
// text}); it was left unchanged", "{path} does not hold a JSON object; it
// was left unchanged". `change` runs under the writers' lock and must not
// write the file itself.
using DriverConfigChange = std::function<std::expected<void, std::string>(Json& object)>;
std::expected<void, std::string> update_driver_config(const std::optional<std::string>& config_file,
                                                      const DriverConfigChange& change);
// The same, with the failure to replace the file (the last step) prefixed
// by `write_failure_prefix` ("failed to persist cursor options: "); every
// earlier failure keeps its own text.
std::expected<void, std::string> update_driver_config(const std::optional<std::string>& config_file,
                                                      const DriverConfigChange& change,
                                                      std::string_view write_failure_prefix);
// The same, with `published` run once the file is written, still under the
// writers' lock: a caller that makes what it wrote live there cannot have an
// older view land after a later writer's.
std::expected<void, std::string> update_driver_config(const std::optional<std::string>& config_file,
                                                      const DriverConfigChange& change,
                                                      std::string_view write_failure_prefix,
                                                      const std::function<void()>& published);

// Sets the member `key` to `value`: an existing member keeps its place, a
// new one goes last, the other members are left as they are. Any key is
// written; which keys a caller may set is the caller's decision.
std::expected<void, std::string> set_driver_config_key(const std::optional<std::string>& config_file,
                                                       std::string_view key, Json value);
// The same for the driver's own configuration file.
std::expected<void, std::string> set_driver_config_key(std::string_view key, Json value);

// Held by every writer of the configuration file across its
// read-modify-write.
std::mutex& driver_config_write_mutex();

}  // namespace zor::driver::core::home
