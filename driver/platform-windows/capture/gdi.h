#pragma once

// The two GDI capture methods of window capture and the probe that
// qualifies the second:
// - `capture_window_dc` has the window paint itself into a memory bitmap
//   (PrintWindow, else a BitBlt from its window DC) and hands a mostly
//   black image on to graphics capture, then to the screen region;
// - `capture_screen_region` copies the window's visible rectangle from the
//   screen DC, whatever shows there (no CAPTUREBLT, so layered windows such
//   as the agent-cursor overlay are left out);
// - `window_looks_covered` says whether such a copy may show other windows.
// Every GDI object obtained is given back before a method returns.

#include <cstdint>
#include <span>
#include <vector>

#include "driver/platform-windows/capture/records.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::capture {

// The packed BGRA pixels as a PNG of their RGBA pixels (bytes 0 and 2 of
// every pixel swapped in a copy; the caller's buffer is left alone).
CaptureResult<std::vector<std::uint8_t>> encode_bgra_to_png(const CapturedPixels& pixels);
// The same for pixels nobody needs afterwards: swapped in place, no copy.
CaptureResult<std::vector<std::uint8_t>> encode_bgra_to_png(CapturedPixels&& pixels);

// The same for pixels a GDI copy produced, handed over: every pixel comes
// out opaque. GDI never writes the fourth byte of a 32-bit bitmap (BitBlt
// and PrintWindow leave it 0 for ordinary windows), so copying it as alpha
// would give an image that shows nothing.
CaptureResult<std::vector<std::uint8_t>> encode_gdi_bgra_to_png(CapturedPixels&& pixels);

// Swaps bytes 0 and 2 of every whole pixel of a packed buffer in place
// (BGRA to RGBA and back); a trailing partial pixel is left alone.
void swap_red_and_blue(std::span<std::uint8_t> pixels);
// The same swap that also sets byte 3 of every whole pixel to 0xFF, in the
// same pass: for GDI pixels, whose fourth byte means nothing.
void swap_red_and_blue_opaque(std::span<std::uint8_t> pixels);
// Sets byte 3 of every whole pixel to 0xFF, leaving the colour bytes alone.
void make_pixels_opaque(std::span<std::uint8_t> pixels);

// Whether a packed BGRA buffer is mostly black: under 16 bytes always;
// otherwise about 1024 pixels are sampled (every (n / 4096)-th, at least
// every one) and the image is mostly black when at least 99.5% of them have
// B = G = R = 0 (alpha is not looked at).
bool pixels_mostly_black(std::span<const std::uint8_t> pixels);

// PrintWindow (else BitBlt from the window DC) into a memory bitmap, cropped
// to the visible rectangle. A mostly black image is replaced by graphics
// capture, else by the screen region with `occluded` from
// `window_looks_covered`. GDI pixels are encoded opaque; graphics-capture
// frames keep their alpha. Errors: the system error of GetWindowRect or of
// the failed draw, "Window has invalid bounds", "window capture: GetDIBits
// copied … of … scanlines", "PrintWindow returned a mostly-black bitmap
// and no usable WGC frame was available; screen-region fallback failed: …",
// or an encoding failure.
CaptureResult<CapturedWindowImage> capture_window_dc(platform::Platform& platform, platform::WindowId window);

// The window's visible rectangle as the screen DC shows it, every pixel
// opaque (the copy leaves the fourth byte undefined). The monitors must
// cover the rectangle exactly; errors are "screen-region fallback: …"
// messages.
CaptureResult<CapturedPixels> capture_screen_region(platform::Platform& platform, platform::WindowId window);

// True when at least two of five probe points (four corners two pixels in,
// and the centre) show a window of another top-level window. Never fails:
// doubtful cases (no window, no rectangle, 4 pixels or less a side) answer
// false.
bool window_looks_covered(platform::Platform& platform, platform::WindowId window);

// The monitor-enumeration step: appends the monitor's rectangle (when the
// system gives it) to `rects` and answers true so that enumeration goes on.
bool collect_monitor_rect(platform::Platform& platform, platform::MonitorId monitor,
                          std::vector<platform::Rect>& rects);

// Whether the rectangles cover `rect` completely, decided exactly: the
// rectangles are clipped to it, and every cell of the grid on the clips'
// distinct edges must lie inside some clip. An empty `rect` is not covered.
bool monitors_cover(const ScreenRect& rect, std::span<const platform::Rect> monitors);

}  // namespace zor::driver::platform_windows::capture
