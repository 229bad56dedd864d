#pragma once

// The facts about the desktop session the process runs in: its Terminal
// Services session, whether its window station is usable, the names of the
// calling thread's desktop and of the desktop that receives the person's
// input, and the foreground window. The driver's runtime refuses to own the
// desktop outside an interactive user session, and the desktop capture
// reads them to explain a copy Windows refused (a locked computer shows
// another input desktop than "Default").

#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/station.h"

namespace zor::driver::platform_windows::desktop_session {

struct DesktopSessionFacts {
  // GetForegroundWindow; absent when it answers null.
  std::optional<platform::WindowId> foreground_window;
  // Absent when the station answered a null handle without an error code,
  // or when it is usable.
  std::optional<std::string> window_station_error;
  // Exactly one of name and error is present, for each desktop.
  std::optional<std::string> thread_desktop_name;
  std::optional<std::string> thread_desktop_error;
  std::optional<std::string> input_desktop_name;
  std::optional<std::string> input_desktop_error;
  // Absent when ProcessIdToSessionId fails.
  std::optional<std::uint32_t> session_id;
  bool window_station_ok = false;
};

// A failed call's code as the desktop reports it: the code as an HRESULT
// (0x8007 over the low 16 bits of a positive code), shown as the system's
// text for it, a blank and "(0x" with eight upper-case hexadecimal digits
// ")"; the parenthesised code alone when the system has no text for it.
std::string windows_error_text(const platform::Errors& errors, std::uint32_t code);

// GetUserObjectInformationW(UOI_NAME) of a window station or desktop: its
// name (UTF-16 up to the first NUL, unpaired surrogates as U+FFFD), or the
// failed call's error text.
std::expected<std::string, std::string> read_user_object_name(platform::Platform& platform,
                                                             platform::UserObjectHandle handle);

// Collects the facts; never fails, every failure is recorded in them:
// "GetProcessWindowStation: {error}", "GetThreadDesktop: {error}",
// "GetThreadDesktop name: {error}", "OpenInputDesktop: {error}",
// "OpenInputDesktop name: {error}". The input desktop is opened for
// reading its objects and closed again (a failing close is ignored); the
// thread's desktop is not closed.
DesktopSessionFacts check_interactive_window_station(platform::Platform& platform);

}  // namespace zor::driver::platform_windows::desktop_session
