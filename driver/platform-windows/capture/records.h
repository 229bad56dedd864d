#pragma once

// What every window-capture method and every caller of window capture
// share: the result records, the error value, the rectangle a window
// capture shows, the process-wide capture lock, and keeping the agent-cursor
// overlay out of desktop captures.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/platform.h"

namespace zor::driver::platform_windows::capture {

// A rectangle of the virtual screen in physical pixels.
struct ScreenRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// The result of window capture. `png` holds the pixels as RGBA; pixel
// (px, py) of the image is the screen point (x + px, y + py) of
// `screen_rect`. `occluded` marks an image of the screen region taken while
// other windows covered the window: it may show their pixels, and every
// caller refuses it.
struct CapturedWindowImage {
  std::vector<std::uint8_t> png;
  bool occluded = false;
  std::optional<ScreenRect> screen_rect;
};

// What a capture method hands back before encoding: top-down rows packed
// without gaps, width × 4 bytes each, bytes B, G, R, A. The byte length is
// always width × height × 4.
struct CapturedPixels {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ScreenRect screen_rect;
};

// A window's rectangle (width and height positive) and, when the
// compositor gave them, its frame bounds: the visible frame without the
// invisible resize borders.
struct WindowCaptureBounds {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::optional<platform::Rect> frame;

  friend bool operator==(const WindowCaptureBounds&, const WindowCaptureBounds&) = default;
};

// A failed capture: a message, and optionally what caused it (the system
// call's HRESULT, or an earlier capture error). Its text is the message
// alone; the cause is there for whoever wants to look further.
class CaptureError {
 public:
  explicit CaptureError(std::string message) : message_(std::move(message)) {}
  CaptureError(std::string message, platform::HResult cause) : message_(std::move(message)), cause_(cause) {}
  CaptureError(std::string message, CaptureError inner)
      : message_(std::move(message)), cause_(std::make_shared<const CaptureError>(std::move(inner))) {}

  // The display text.
  const std::string& message() const { return message_; }
  // The HRESULT cause, if the cause is one.
  std::optional<platform::HResult> hresult() const;
  // The inner error, if the cause is one; null otherwise.
  const CaptureError* inner() const;

 private:
  std::string message_;
  std::variant<std::monostate, platform::HResult, std::shared_ptr<const CaptureError>> cause_;
};

template <class T>
using CaptureResult = std::expected<T, CaptureError>;

// A system error as capture messages show it: the system's text, a space
// and the code in parentheses ("Access is denied. (0x80070005)"), or the
// code alone when the system has no text for it.
std::string system_error_text(const platform::Errors& errors, platform::HResult code);

// The calling thread's last error as an HRESULT (HRESULT_FROM_WIN32). A
// call that failed without setting a last error is reported as E_FAIL, so a
// failure never reads as success.
platform::HResult last_error_hresult(const platform::Errors& errors);

// An error whose message is the system error's text and whose cause is the
// code itself.
CaptureError system_capture_error(const platform::Errors& errors, platform::HResult code);

// The window's rectangle (GetWindowRect) and its frame bounds. A failing
// GetWindowRect gives the last error (as an HRESULT, message and cause); a
// width or height that is not positive, or does not fit 32 bits, gives
// "window has invalid bounds". A failing frame-bounds query only leaves
// `frame` absent.
CaptureResult<WindowCaptureBounds> window_capture_bounds(platform::Platform& platform, platform::WindowId window);

// The rectangle a window capture shows: the frame bounds less one pixel on
// every side when they lie inside the window rectangle and leave a
// positive size (and no step overflows 32 bits); the window rectangle in
// every other case.
ScreenRect visible_capture_rect(const WindowCaptureBounds& bounds);

// One lock for the whole process. Whoever excludes the overlay window from
// capture holds it from the exclusion to the restore, so the overlay is
// excluded only while one capture holds it; desktop duplication runs under
// it. Only the callers (window capture, the desktop-state capture) take it.
std::mutex& capture_lock();

// SetWindowDisplayAffinity on the overlay window: WDA_EXCLUDEFROMCAPTURE
// when `exclude`, else WDA_NONE. After a successful exclusion the
// compositor is flushed twice (the second only when the first succeeded)
// so that a capture starts two composed frames later; flush failures are
// ignored. A restore does not flush. The error is
// "SetWindowDisplayAffinity(WDA_…) failed on the agent cursor overlay: …;
// excluding it from desktop captures requires Windows 10 version 2004 or
// later" with the last error's text.
std::expected<void, std::string> set_window_display_affinity(platform::Platform& platform, platform::WindowId window,
                                                             bool exclude);

// Sets the window's affinity back to WDA_NONE; a failure is ignored.
void restore_window_display_affinity(platform::Platform& platform, platform::WindowId window);

}  // namespace zor::driver::platform_windows::capture
