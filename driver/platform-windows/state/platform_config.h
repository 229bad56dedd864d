#pragma once

// The capture settings of the Windows tools: `capture_mode` and
// `max_image_dimension`, read from the driver's configuration when the
// driver state is built, read by `get_config` and changed by `set_config`
// while other tools read them.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.h"

namespace zor::driver::platform_windows::state {

inline constexpr std::string_view kDefaultCaptureMode = "ax";
inline constexpr std::uint32_t kDefaultMaxImageDimension = 1568;

struct PlatformConfig {
  std::string capture_mode = std::string(kDefaultCaptureMode);
  std::uint32_t max_image_dimension = kDefaultMaxImageDimension;

  bool operator==(const PlatformConfig&) const = default;
};

// One configuration value by key; nothing when it is missing.
using ConfigValueReader = std::function<std::optional<Json>(std::string_view key)>;

// The defaults, then "capture_mode" when it holds a JSON string (taken as
// is, unchecked) and "max_image_dimension" when it holds a JSON integer from
// 0 to 4294967295. Any other value leaves the default. Each key is read on
// its own.
PlatformConfig read_platform_config(const ConfigValueReader& read_value);

// The settings behind a reader-writer lock, held for one copy or one change.
// The mode text is shared and immutable, so nothing under the lock allocates.
class SharedPlatformConfig {
 public:
  explicit SharedPlatformConfig(const PlatformConfig& config);
  SharedPlatformConfig(const SharedPlatformConfig&) = delete;
  SharedPlatformConfig& operator=(const SharedPlatformConfig&) = delete;

  PlatformConfig read() const;
  void set_capture_mode(std::string mode);
  void set_max_image_dimension(std::uint32_t dimension);

 private:
  mutable std::shared_mutex mutex_;
  std::shared_ptr<const std::string> capture_mode_;
  std::uint32_t max_image_dimension_ = kDefaultMaxImageDimension;
};

// What `set_config` and `get_config` share: the capture settings above and
// the configuration tools' own exclusion. `set_config` holds `run_lock`
// exclusively from its first cursor option to its answer and `get_config`
// holds it shared for its whole run, so a report never shows half a change;
// the settings' own lock stays held for one copy or one change, so window
// reads never wait for a file write. `motion_writes` orders the saved
// cursor motion writes, which come before the run lock: the live record
// then always ends as the file does. Lock order: `motion_writes`, or
// `run_lock`, then the configuration file's writers' lock, then the
// cursor registry's or the overlay's lock, each briefly.
class LiveDriverConfig {
 public:
  explicit LiveDriverConfig(std::shared_ptr<SharedPlatformConfig> settings) : settings_(std::move(settings)) {}
  LiveDriverConfig(const LiveDriverConfig&) = delete;
  LiveDriverConfig& operator=(const LiveDriverConfig&) = delete;

  SharedPlatformConfig& settings() const { return *settings_; }
  std::shared_mutex& run_lock() const { return run_lock_; }
  std::mutex& motion_writes() const { return motion_writes_; }

 private:
  std::shared_ptr<SharedPlatformConfig> settings_;
  mutable std::shared_mutex run_lock_;
  mutable std::mutex motion_writes_;
};

}  // namespace zor::driver::platform_windows::state
