#pragma once

// The two lookups a window read makes before it reads: whether a window
// handle names a window of the given process, and the executable name of a
// process. Both call the desktop and block; callers run them as blocking
// steps. Neither fails: a failed desktop call only shortens the lists they
// search.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "driver/platform-windows/win32/window_records.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::win32 {

// The window exists and belongs to the process asked about.
struct WindowFound {
  Win32WindowRecord record;
  friend bool operator==(const WindowFound&, const WindowFound&) = default;
};
// The window is a listed top-level window of another process.
struct WindowOwnedByOther {
  std::uint32_t owner_pid = 0;
  friend bool operator==(const WindowOwnedByOther&, const WindowOwnedByOther&) = default;
};
// No listed top-level window has the handle.
struct WindowNotFound {
  friend bool operator==(const WindowNotFound&, const WindowNotFound&) = default;
};
using WindowLookup = std::variant<WindowFound, WindowOwnedByOther, WindowNotFound>;

// The window's own identity when it is a visible, titled window of `pid`;
// otherwise the answer comes from the whole top-level window list: the
// first record with the handle decides (found, or owned by its pid), and no
// record is not found. Another window is never put in its place.
WindowLookup resolve_window_identity_job(platform::Platform& platform, std::uint64_t hwnd, std::uint32_t pid);

// The executable file name of the first process-snapshot entry with `pid`;
// nothing when no entry has it (also when no snapshot could be taken).
std::optional<std::string> process_name_job(platform::Platform& platform, std::uint32_t pid);

}  // namespace zor::driver::platform_windows::win32
