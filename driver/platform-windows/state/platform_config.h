#pragma once

// The capture settings of the Windows tools: `capture_mode` and
// `max_image_dimension`, read from the driver's configuration when the
// driver state is built, read by `get_config` and changed by `set_config`
// while other tools read them.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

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

}  // namespace zor::driver::platform_windows::state
