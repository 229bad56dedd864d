#pragma once

// Which process really owns the content of a window. A packaged application
// draws into a Windows.UI.Core.CoreWindow of its own process, while the
// visible top-level frame (an ApplicationFrameWindow) belongs to the
// system's ApplicationFrameHost.exe; a call naming such a frame is
// attributed to the application, not to the frame host.
//
// Every answer is optional and nothing here fails or throws: the caller
// keeps the pid it has when there is no answer. Every process handle opened
// here is closed before the answer is given.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace zor::driver::platform_windows::win32 {

inline constexpr std::u16string_view kFrameHostExecutable = u"ApplicationFrameHost.exe";
inline constexpr std::u16string_view kFrameHostFrameClass = u"ApplicationFrameWindow";
inline constexpr std::u16string_view kCoreWindowClass = u"Windows.UI.Core.CoreWindow";

// The buffers of the reads, in UTF-16 units.
inline constexpr std::size_t kFrameHostImagePathUnits = 32768;
inline constexpr std::size_t kFrameHostSystemDirectoryUnits = 32768;
inline constexpr std::size_t kFrameHostClassNameUnits = 256;

// What the child-window walk shares with its visitor.
struct CoreWindowSearch {
  bool found = false;
  std::uint32_t found_pid = 0;
  std::uint32_t host_pid = 0;
};

// The walk's step for one descendant: a CoreWindow of a process other than
// the frame host's (and not of pid 0) is the answer, and stops the walk
// (false); anything else goes on (true).
bool core_window_enum_proc(platform::Platform& platform, platform::WindowId child, CoreWindowSearch& search);

// The application pid behind a frame-host frame: the window must be a live
// "ApplicationFrameWindow" of `pid`; the first qualifying CoreWindow among
// its descendants, in enumeration order, gives the answer.
std::optional<std::uint32_t> find_frame_host_core_window(platform::Platform& platform, std::uint32_t pid,
                                                         platform::WindowId window);

// The window-owner resolver: nothing unless `pid` fits in 32 bits and is the
// system's own ApplicationFrameHost.exe (its image path equal, ignoring
// ASCII case, to the system directory joined with the file name), and the
// window is one of its frames hosting an application's CoreWindow.
std::optional<std::uint32_t> frame_host_window_owner(platform::Platform& platform, std::uint64_t pid,
                                                     std::uint64_t window_id) noexcept;

// `directory` and "ApplicationFrameHost.exe" with exactly one separator
// between them, whatever separators the directory ends with.
std::u16string join_frame_host_path(std::u16string_view directory);

// Equal length and equal units once ASCII letters are folded; other
// characters compare exactly.
bool equal_ignoring_ascii_case(std::u16string_view a, std::u16string_view b);

}  // namespace zor::driver::platform_windows::win32
