#pragma once

// STAND-IN for the batch tools' reader of one configuration value, which the
// batch-step module replaces: the JSON value stored under one key of the
// driver's "config.json", or nothing when the location, the file, the JSON
// text or the key is missing. The file is read up to 4 MiB (a configuration
// file is a few hundred bytes) and parsed with the bounded reader, so a
// huge or deeply nested file costs no more than that and reads as missing.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/atomic_file.h"
#include "common/json.h"
#include "driver/core/home/paths.h"

namespace zor::driver::core::steps {

inline constexpr std::size_t kDriverConfigMaxBytes = 4u * 1024u * 1024u;

// The value of `key` in the configuration file at `config_file`.
inline std::optional<Json> read_driver_config_value(const std::optional<std::string>& config_file,
                                                    std::string_view key) {
  if (!config_file) {
    return std::nullopt;
  }
  const auto text = read_file_bounded(*config_file, kDriverConfigMaxBytes);
  if (!text) {
    return std::nullopt;
  }
  auto parsed = parse_json(*text, JsonLimits{.max_bytes = kDriverConfigMaxBytes, .max_depth = 64});
  if (!parsed) {
    return std::nullopt;
  }
  const Json* value = find_member(*parsed, key);
  if (value == nullptr) {
    return std::nullopt;
  }
  return *value;
}

// The value of `key` in the driver's own configuration file.
inline std::optional<Json> read_driver_config_value(std::string_view key) {
  return read_driver_config_value(home::driver_config_location(), key);
}

}  // namespace zor::driver::core::steps
