#pragma once

// The facts about the desktop session the process runs in: its Terminal
// Services session, whether its window station is usable, and the name of
// the calling thread's desktop. The driver's runtime refuses to own the
// desktop outside an interactive user session, and reads these facts to
// decide.
//
// The input desktop and the foreground window, which a failed screen
// capture also consults, are read where that capture is built.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace zor::driver::platform_windows::desktop_session {

struct DesktopSessionFacts {
  // Absent when the station answered a null handle without an error code,
  // or when it is usable.
  std::optional<std::string> window_station_error;
  std::optional<std::string> thread_desktop_name;
  std::optional<std::string> thread_desktop_error;
  // Absent when ProcessIdToSessionId fails.
  std::optional<std::uint32_t> session_id;
  bool window_station_ok = false;
};

// A failed call's code as the desktop reports it: the code as an HRESULT
// (0x8007 over the low 16 bits of a positive code), shown as the system's
// text for it, a blank and "(0x" with eight upper-case hexadecimal digits
// ")"; the parenthesised code alone when the system has no text for it.
std::string windows_error_text(const platform::Errors& errors, std::uint32_t code);

// Collects the facts; never fails, every failure is recorded in them:
// "GetProcessWindowStation: {error}", "GetThreadDesktop: {error}",
// "GetThreadDesktop name: {error}".
DesktopSessionFacts check_interactive_window_station(platform::Platform& platform);

}  // namespace zor::driver::platform_windows::desktop_session
