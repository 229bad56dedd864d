#include "driver/platform-windows/win32/window_identity.h"

#include "driver/platform-windows/win32/process_table.h"
#include "driver/platform-windows/win32/top_level_windows.h"

namespace zor::driver::platform_windows::win32 {

WindowLookup resolve_window_identity_job(platform::Platform& platform, std::uint64_t hwnd, std::uint32_t pid) {
  if (auto record = read_window_identity(platform, platform::WindowId{hwnd}); record && record->pid == pid) {
    return WindowFound{std::move(*record)};
  }
  for (auto& listed : collect_top_level_windows(platform)) {
    if (listed.hwnd.value != hwnd) {
      continue;
    }
    if (listed.pid == pid) {
      return WindowFound{std::move(listed)};
    }
    return WindowOwnedByOther{listed.pid};
  }
  return WindowNotFound{};
}

std::optional<std::string> process_name_job(platform::Platform& platform, std::uint32_t pid) {
  for (auto& entry : snapshot_process_table(platform)) {
    if (entry.pid == pid) {
      return std::move(entry.name);
    }
  }
  return std::nullopt;
}

}  // namespace zor::driver::platform_windows::win32
