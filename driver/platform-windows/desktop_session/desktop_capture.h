#pragma once

// The primary screen as one picture, and why Windows refused it.
//
// `capture_desktop_image` copies the primary screen (GetSystemMetrics'
// size, from 0, 0). When the foreground window covers the whole screen (a
// full-screen game or video, which GDI may show black) it first tries
// desktop duplication of that rectangle; a failure there, a frame of
// another size, or no foreground window goes to the GDI copy through the
// screen DC. Windows refuses that copy while it does not draw the desktop:
// the computer is locked (the input desktop is the secure one) or its
// Remote Desktop session is disconnected. The failure then says which, and
// what a person can do about it.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace zor::driver::platform_windows::desktop_session {

inline constexpr std::string_view kDisconnectedSessionText =
    "This PC's desktop isn't on screen: its Remote Desktop session is disconnected, so Windows stopped drawing it. "
    "Reconnect, or sign in at the PC itself. To leave a remote PC reachable, end Remote Desktop with "
    "`tscon %sessionname% /dest:console` (as administrator) instead of closing the window.";
inline constexpr std::string_view kLockedComputerText =
    "This PC is locked, and Windows doesn't let apps see or use its lock screen. Unlock it at the PC. For "
    "unattended access, turn off automatic locking (Settings > Accounts > Sign-in options, and the screen "
    "saver's \"On resume, display logon screen\").";

// The primary screen as an 8-bit RGBA PNG. Errors: "Could not get screen
// metrics", "GetDC(NULL) returned an invalid desktop DC",
// "CreateCompatibleDC returned an invalid memory DC",
// "CreateCompatibleBitmap returned an invalid bitmap", "SelectObject failed
// to select the capture bitmap", the explanation of a refused copy
// (`explain_failed_desktop_copy`), "desktop capture: GetDIBits copied {n}
// of {height} scanlines", or the encoder's text. Every GDI object is given
// back before it answers, and a duplicated frame is released. Blocks for
// as long as the copy takes; callers run it on a worker.
std::expected<std::vector<std::uint8_t>, std::string> capture_desktop_image(platform::Platform& platform);

// Why a BitBlt from the screen DC failed with `error` (its text as
// `windows_error_text` shows it): the disconnected-session sentence when
// the session's connect state reads disconnected (4 bytes or more, state
// 4), else "desktop capture: BitBlt failed: {error}" when the input
// desktop reads "Default" in any ASCII case, else the locked-computer
// sentence; the sentences are followed by " (BitBlt: {error})".
std::string explain_failed_desktop_copy(platform::Platform& platform, const std::string& error);

}  // namespace zor::driver::platform_windows::desktop_session
