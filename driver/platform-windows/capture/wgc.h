#pragma once

// Graphics capture of one window: a device of the given driver type, a
// capture item for the window, a free-threaded frame pool of two buffers
// polled every 50 ms for up to 1500 ms, and the first frame copied through a
// staging texture. The frame shows the window's own content whatever covers
// it; it is then placed on the screen by its size (the window rectangle's or
// the frame bounds') and cropped to the rectangle window capture shows.
// Every attempt builds and releases its own objects; nothing is cached.

#include <chrono>
#include <cstdint>
#include <vector>

#include "driver/platform-windows/capture/records.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::capture {

// The longest wait for a first frame, and the pause between polls.
inline constexpr std::chrono::milliseconds kWgcFrameLimit{1500};
inline constexpr std::chrono::milliseconds kWgcPollInterval{50};

// A captured texture: top-down rows packed without gaps, width × 4 bytes
// each, bytes B, G, R, A.
struct WgcRawFrame {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The hardware attempt, then the software (WARP) one; both failing gives
// "hardware WGC failed: …; software WGC failed: …".
CaptureResult<CapturedPixels> wgc_capture_window(platform::Platform& platform, platform::WindowId window);

// One attempt on a device of `driver_type` (platform::d3d_driver_type):
// the first frame the window delivers. On success the session is closed,
// then the pool; on failure the objects are released without a close.
CaptureResult<WgcRawFrame> wgc_grab_frame(platform::Platform& platform, platform::WindowId window,
                                          std::uint32_t driver_type);

// Places the frame where it belongs on the screen and crops it to the
// visible rectangle. Refuses a frame with a wrong buffer, an entirely black
// frame (alpha is not looked at; also after the crop), and a frame whose
// size is neither the window's nor its frame bounds'.
CaptureResult<CapturedPixels> wgc_place_frame(platform::Platform& platform, platform::WindowId window,
                                              const WgcRawFrame& frame);

}  // namespace zor::driver::platform_windows::capture

namespace zor::driver::platform_windows::capture {

// The rows of `part` out of a packed BGRA image that shows `whole` (width ×
// 4 bytes a row): a new packed buffer of part's size. `part` lies inside
// `whole`; the caller has checked it.
std::vector<std::uint8_t> copy_pixel_rows(const std::vector<std::uint8_t>& pixels, const ScreenRect& whole,
                                          const ScreenRect& part);

}  // namespace zor::driver::platform_windows::capture
