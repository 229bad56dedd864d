#pragma once

// STAND-IN for the window-list tools' `collect_top_level_windows`, which
// that module replaces: the desktop's visible, titled top-level windows as
// win32/window_records.h lists them, minimised and cloaked ones included
// with their flags, kept to one process when asked. What it leaves to the
// replacement: the sweep for windows the enumeration missed (which skips
// minimised and cloaked ones).

#include <cstdint>
#include <utility>
#include <vector>

#include "driver/platform-windows/win32/window_records.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::tools {

// The top-level windows in listing order (front to back), each with its
// title, handle, pid, frame (top-left corner first) and flags; only `pid`'s
// when `restrict_to_pid`. Empty when there are none.
inline std::vector<win32::Win32WindowRecord> collect_top_level_windows(platform::Platform& platform,
                                                                      bool restrict_to_pid, std::uint32_t pid) {
  std::vector<win32::Win32WindowRecord> kept = win32::enum_top_level_window_records(platform);
  if (restrict_to_pid) {
    std::erase_if(kept, [pid](const win32::Win32WindowRecord& record) { return record.pid != pid; });
  }
  return kept;
}

}  // namespace zor::driver::platform_windows::tools
