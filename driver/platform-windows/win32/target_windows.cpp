#include "driver/platform-windows/win32/target_windows.h"

#include <limits>

#include "driver/platform-windows/win32/window_records.h"

namespace zor::driver::platform_windows::win32 {

std::vector<core::targeting::WindowCandidate> Win32TargetWindowLister::list_target_windows(std::uint64_t pid) const {
  std::vector<core::targeting::WindowCandidate> candidates;
  if (pid > std::numeric_limits<std::uint32_t>::max()) return candidates;
  for (Win32WindowRecord& record : enum_top_level_window_records(platform_)) {
    if (record.pid != pid) continue;
    candidates.push_back({record.hwnd.value, std::move(record.title), record.is_on_screen});
  }
  return candidates;
}

}  // namespace zor::driver::platform_windows::win32
