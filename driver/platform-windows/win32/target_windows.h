#pragma once

// The eligible windows of a process for window targeting: the visible,
// titled top-level windows it owns, in the order the desktop enumerates them.

#include <cstdint>
#include <vector>

#include "driver/core/targeting/window_target.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::win32 {

// Without state of its own; blocks while the desktop is enumerated and never
// fails. A pid above 4294967295 owns nothing.
class Win32TargetWindowLister final : public core::targeting::TargetWindowLister {
 public:
  explicit Win32TargetWindowLister(platform::Platform& platform) : platform_(platform) {}
  std::vector<core::targeting::WindowCandidate> list_target_windows(std::uint64_t pid) const override;

 private:
  platform::Platform& platform_;
};

}  // namespace zor::driver::platform_windows::win32
