#pragma once

// STAND-IN for the window-list tools' `collect_top_level_windows`, which
// that module replaces: the desktop's visible, titled top-level windows as
// win32/window_records.h lists them, minimised and cloaked ones left out,
// kept to one process when asked. What it leaves to the replacement: the
// sweep for windows the enumeration missed.

#include <cstdint>
#include <utility>
#include <vector>

#include "driver/platform-windows/win32/window_records.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::tools {

// The top-level windows in listing order, each with its title, handle, pid,
// frame (top-left corner first) and flags; only `pid`'s when
// `restrict_to_pid`. Empty when there are none.
inline std::vector<win32::Win32WindowRecord> collect_top_level_windows(platform::Platform& platform,
                                                                      bool restrict_to_pid, std::uint32_t pid) {
  std::vector<win32::Win32WindowRecord> kept;
  for (auto& record : win32::enum_top_level_window_records(platform)) {
    if (record.minimized || (restrict_to_pid && record.pid != pid)) {
      continue;
    }
    const auto cloaked = platform.windows().cloaked(record.hwnd);
    if (cloaked && *cloaked != 0) {
      continue;
    }
    kept.push_back(std::move(record));
  }
  return kept;
}

}  // namespace zor::driver::platform_windows::tools
