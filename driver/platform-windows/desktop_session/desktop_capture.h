#pragma once

// STAND-IN for the desktop session module's primary-screen capture, which
// that module replaces: a GDI copy of the primary screen through the screen
// DC, with the texts of the full version for the steps it has. What it
// leaves to the replacement: the full-screen fast path through desktop
// duplication, and the explanation of a failed copy (locked computer,
// disconnected remote session); a failed copy reads "desktop capture:
// BitBlt failed: {error}" here.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zor::driver::platform_windows::desktop_session {

// The primary screen (GetSystemMetrics' size, from 0, 0) as an 8-bit RGBA
// PNG. Errors: "Could not get screen metrics", "GetDC(NULL) returned an
// invalid desktop DC", "CreateCompatibleDC returned an invalid memory DC",
// "CreateCompatibleBitmap returned an invalid bitmap", "SelectObject failed
// to select the capture bitmap", "desktop capture: BitBlt failed: {error}",
// "desktop capture: GetDIBits copied {n} of {height} scanlines", or the
// encoder's text. Every GDI object is given back before it answers. Blocks
// for as long as the copy takes; callers run it on a worker.
std::expected<std::vector<std::uint8_t>, std::string> capture_desktop_image(platform::Platform& platform);

}  // namespace zor::driver::platform_windows::desktop_session
