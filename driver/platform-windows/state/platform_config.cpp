#include "driver/platform-windows/state/platform_config.h"

#include <limits>
#include <mutex>
#include <utility>

namespace zor::driver::platform_windows::state {

PlatformConfig read_platform_config(const ConfigValueReader& read_value) {
  PlatformConfig config;
  if (const auto mode = read_value("capture_mode"); mode && mode->is_string()) {
    config.capture_mode = mode->get<std::string>();
  }
  // Parsed integers that fit no 64-bit type arrive as floats and are refused
  // with them; negative integers are signed.
  if (const auto dimension = read_value("max_image_dimension"); dimension && dimension->is_number_integer()) {
    if (dimension->is_number_unsigned()) {
      const auto value = dimension->get<std::uint64_t>();
      if (value <= std::numeric_limits<std::uint32_t>::max()) {
        config.max_image_dimension = static_cast<std::uint32_t>(value);
      }
    } else {
      const auto value = dimension->get<std::int64_t>();
      if (value >= 0 && value <= static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
        config.max_image_dimension = static_cast<std::uint32_t>(value);
      }
    }
  }
  return config;
}

SharedPlatformConfig::SharedPlatformConfig(const PlatformConfig& config)
    : capture_mode_(std::make_shared<const std::string>(config.capture_mode)),
      max_image_dimension_(config.max_image_dimension) {}

PlatformConfig SharedPlatformConfig::read() const {
  std::shared_ptr<const std::string> mode;
  std::uint32_t dimension = 0;
  {
    std::shared_lock lock(mutex_);
    mode = capture_mode_;
    dimension = max_image_dimension_;
  }
  return PlatformConfig{*mode, dimension};
}

void SharedPlatformConfig::set_capture_mode(std::string mode) {
  auto text = std::make_shared<const std::string>(std::move(mode));
  {
    std::unique_lock lock(mutex_);
    capture_mode_.swap(text);
  }
  // The old text is released here, after the lock.
}

void SharedPlatformConfig::set_max_image_dimension(std::uint32_t dimension) {
  std::unique_lock lock(mutex_);
  max_image_dimension_ = dimension;
}

}  // namespace zor::driver::platform_windows::state
