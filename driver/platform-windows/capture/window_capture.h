#pragma once

// The one window-capture entry of the Windows driver. It picks among four
// methods: desktop duplication for a window that covers its whole monitor,
// graphics capture for XAML-hosted windows and as the general fallback, the
// window DC for ordinary windows, and a copy of the window's screen region
// as the last resort. The agent-cursor overlay is kept out of a
// duplication while `capture_lock` (records.h; the same lock the
// desktop-state capture calls `desktop_capture_lock`) is held.
//
// Every call blocks the calling thread, in the worst case for seconds;
// nothing is kept between calls.

#include <cstdint>
#include <optional>
#include <vector>

#include "driver/platform-windows/capture/dxgi_duplication.h"
#include "driver/platform-windows/capture/records.h"
#include "platform/function_ref.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::capture {

// A screenshot of one top-level window as a PNG with its place on the
// virtual screen. A layered window skips the primary path; a minimised one
// answers "cannot capture minimized window 0x…: …" and never a fallback;
// when every method fails the error is "Windows.Graphics.Capture fallback
// failed: …; desktop-region fallback failed: …", carrying the primary
// path's error (if there was one) as its cause.
CaptureResult<CapturedWindowImage> capture_window_image(platform::Platform& platform, platform::WindowId window);

// The same with the PNG encoder of the images this function encodes itself
// (duplication crops, graphics capture and screen-region images; the
// window-DC path encodes its own), so a test can make encoding fail. The
// pixels are handed over: the encoder may convert them in place.
using WindowPngEncoder = platform::FunctionRef<CaptureResult<std::vector<std::uint8_t>>(CapturedPixels&&)>;
CaptureResult<CapturedWindowImage> capture_window_image(platform::Platform& platform, platform::WindowId window,
                                                        WindowPngEncoder encode);

// Whether the screen shows `window` alone over `expected`: a visible,
// uncloaked, unregioned top-level window that is neither layered nor
// without a redirection bitmap, whose visible capture rectangle is exactly
// `expected`, and that no visible window above it in the z-order overlaps
// (`ignored`, the overlay, is passed over). Doubt answers false.
bool window_region_unobstructed(platform::Platform& platform, platform::WindowId window, const ScreenRect& expected,
                                std::optional<platform::WindowId> ignored);

// Duplicates the monitor under `window_rect` (left, top, right, bottom)
// while `window_region_unobstructed` holds before and after the copy:
// "the window is hidden, moved or covered" before, "the window was hidden,
// moved or covered during the capture" after (the pixels are dropped).
// Takes no lock; the caller holds `capture_lock`.
CaptureResult<DuplicatedOutput> capture_unobstructed_monitor(platform::Platform& platform, platform::WindowId window,
                                                             const ScreenRect& expected, platform::Rect window_rect,
                                                             std::optional<platform::WindowId> ignored);

// The duplication branch's last step: the capture rectangle cut out of a
// duplicated monitor, or nothing when the output does not hold together
// (its rectangle's size is not its pixel size, the buffer is not width ×
// height × 4 bytes) or the rectangle does not lie inside it.
std::optional<CapturedPixels> crop_duplicated_output(const DuplicatedOutput& output, const ScreenRect& capture);

}  // namespace zor::driver::platform_windows::capture
