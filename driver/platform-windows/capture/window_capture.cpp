#include "driver/platform-windows/capture/window_capture.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "driver/platform-windows/capture/gdi.h"
#include "driver/platform-windows/capture/wgc.h"
#include "driver/platform-windows/input/foreground.h"
#include "driver/platform-windows/overlay/senders.h"
#include "driver/platform-windows/win32/window_classification.h"
#include "platform/compositor.h"
#include "platform/displays.h"

namespace zor::driver::platform_windows::capture {
namespace {

namespace pf = zor::platform;

// WS_EX_NOREDIRECTIONBITMAP: the window draws straight to the screen, with
// no surface the compositor could be asked about.
constexpr std::uint64_t kWcNoRedirectionBitmap = 0x00200000u;
constexpr std::uint64_t kWcUncomposedStyles = pf::window_ex_style::layered | kWcNoRedirectionBitmap;

// The z-order walk above a window ends here at the latest: a z-order that
// keeps changing under the walk could otherwise lead it round in circles.
// A real desktop has far fewer top-level windows.
constexpr std::size_t kWcMaxWindowsAbove = 65536;

// The extended style bits; nothing when the window does not answer.
std::optional<std::uint64_t> wc_ex_style(pf::Platform& platform, pf::WindowId window) {
  auto bits = platform.windows().window_long(window, pf::WindowLong::ex_style);
  if (!bits) return std::nullopt;
  return static_cast<std::uint64_t>(*bits) & 0xFFFFFFFFu;
}

// Strict overlap of a window rectangle with the expected rectangle, in 64
// bits: the expected rectangle's far edges may not fit 32.
bool wc_intersects(const pf::Rect& r, const ScreenRect& expected) {
  const std::int64_t left = std::max<std::int64_t>(r.left, expected.x);
  const std::int64_t top = std::max<std::int64_t>(r.top, expected.y);
  const std::int64_t right = std::min<std::int64_t>(r.right, std::int64_t{expected.x} + expected.width);
  const std::int64_t bottom = std::min<std::int64_t>(r.bottom, std::int64_t{expected.y} + expected.height);
  return left < right && top < bottom;
}

// Hidden, minimised or cloaked (or its cloak unknown): the screen does not
// show it, so it covers nothing.
bool wc_not_shown(pf::Windows& windows, pf::WindowId window) {
  if (!windows.is_visible(window) || windows.is_minimized(window)) return true;
  auto cloak = windows.cloaked(window);
  return !cloak || *cloak != 0;
}

CaptureResult<CapturedWindowImage> wc_encoded(CapturedPixels&& pixels, bool occluded, WindowPngEncoder encode) {
  const ScreenRect rect = pixels.screen_rect;
  auto png = encode(std::move(pixels));
  if (!png) return std::unexpected(std::move(png.error()));
  return CapturedWindowImage{std::move(*png), occluded, rect};
}

// Sets the overlay's affinity back when the capture is over, whatever the
// capture did; declared after the lock's guard, so it runs before the
// unlock.
struct WcOverlayRestore {
  WcOverlayRestore(pf::Platform& p, pf::WindowId w) : platform(p), overlay(w) {}
  WcOverlayRestore(const WcOverlayRestore&) = delete;
  WcOverlayRestore& operator=(const WcOverlayRestore&) = delete;
  ~WcOverlayRestore() { restore_window_display_affinity(platform, overlay); }
  pf::Platform& platform;
  pf::WindowId overlay;
};

// The duplicated monitor under the lock, the overlay excluded while it is
// held when there is one and its exclusion succeeds.
CaptureResult<DuplicatedOutput> wc_duplicate_locked(pf::Platform& platform, pf::WindowId window,
                                                    const ScreenRect& capture, const pf::Rect& window_rect) {
  std::lock_guard hold(capture_lock());
  const pf::WindowId overlay{overlay::overlay_window_handle()};
  if (overlay && set_window_display_affinity(platform, overlay, true)) {
    WcOverlayRestore restore{platform, overlay};
    return capture_unobstructed_monitor(platform, window, capture, window_rect, overlay);
  }
  return capture_unobstructed_monitor(platform, window, capture, window_rect, std::nullopt);
}

// The duplication branch: nothing when it does not apply or any step of it
// fails (those failures are dropped), else the encoded crop or the
// encoding's failure.
std::optional<CaptureResult<CapturedWindowImage>> wc_duplication_branch(pf::Platform& platform, pf::WindowId window,
                                                                        WindowPngEncoder encode) {
  auto bounds = window_capture_bounds(platform, window);
  if (!bounds) return std::nullopt;
  const ScreenRect capture = visible_capture_rect(*bounds);
  // window_capture_bounds took the size from these edges, so they fit.
  const pf::Rect window_rect{bounds->left, bounds->top,
                             static_cast<std::int32_t>(std::int64_t{bounds->left} + bounds->width),
                             static_cast<std::int32_t>(std::int64_t{bounds->top} + bounds->height)};
  const pf::MonitorId monitor = platform.displays().monitor_from_window(window, pf::monitor_default::to_nearest);
  auto info = platform.displays().monitor_info(monitor);
  if (!info) return std::nullopt;
  const pf::Rect& m = info->monitor;
  if (m.left >= m.right || m.top >= m.bottom) return std::nullopt;
  if (window_rect.left > m.left || window_rect.top > m.top || window_rect.right < m.right ||
      window_rect.bottom < m.bottom) {
    return std::nullopt;
  }
  auto output = wc_duplicate_locked(platform, window, capture, window_rect);
  if (!output) return std::nullopt;
  auto cropped = crop_duplicated_output(*output, capture);
  if (!cropped) return std::nullopt;
  output->pixels = {};
  return wc_encoded(std::move(*cropped), false, encode);
}

// The primary path: the minimised refusal, then duplication, graphics
// capture for XAML windows, the window DC.
CaptureResult<CapturedWindowImage> wc_primary_path(pf::Platform& platform, pf::WindowId window,
                                                   WindowPngEncoder encode) {
  if (platform.windows().is_minimized(window)) {
    return std::unexpected(CaptureError(
        "cannot capture minimized window " + input::hwnd_text(window) +
        ": it has no rendered content. Call bring_to_front with this window_id to restore it first. The "
        "PrintWindow GDI path and the screen-region BitBlt fallback both return an all-black bitmap for iconic "
        "windows."));
  }
  if (auto duplicated = wc_duplication_branch(platform, window, encode)) return std::move(*duplicated);
  if (win32::is_xaml_app_window(platform, window)) {
    if (auto frame = wgc_capture_window(platform, window)) return wc_encoded(std::move(*frame), false, encode);
    const bool covered = window_looks_covered(platform, window);
    if (auto region = capture_screen_region(platform, window)) return wc_encoded(std::move(*region), covered, encode);
  }
  return capture_window_dc(platform, window);
}

// The fallback chain: graphics capture and the screen region again, even
// when the primary path tried them: a frame not ready then may be ready now.
CaptureResult<CapturedWindowImage> wc_fallback_chain(pf::Platform& platform, pf::WindowId window,
                                                     WindowPngEncoder encode, std::optional<CaptureError> primary) {
  auto frame = wgc_capture_window(platform, window);
  if (frame) return wc_encoded(std::move(*frame), false, encode);
  const bool covered = window_looks_covered(platform, window);
  auto region = capture_screen_region(platform, window);
  if (region) return wc_encoded(std::move(*region), covered, encode);
  std::string message = "Windows.Graphics.Capture fallback failed: " + frame.error().message() +
                        "; desktop-region fallback failed: " + region.error().message();
  if (primary) return std::unexpected(CaptureError(std::move(message), std::move(*primary)));
  return std::unexpected(CaptureError(std::move(message)));
}

}  // namespace

CaptureResult<CapturedWindowImage> capture_window_image(pf::Platform& platform, pf::WindowId window) {
  const auto encode = [](CapturedPixels&& pixels) { return encode_bgra_to_png(std::move(pixels)); };
  return capture_window_image(platform, window, encode);
}

CaptureResult<CapturedWindowImage> capture_window_image(pf::Platform& platform, pf::WindowId window,
                                                        WindowPngEncoder encode) {
  std::optional<CaptureError> primary;
  // A layered window composes from what its owner pushes: neither the
  // duplication checks nor the window DC can be trusted with it. A style
  // that cannot be read counts as none, as GetWindowLongPtrW answers 0.
  const bool layered = (wc_ex_style(platform, window).value_or(0) & pf::window_ex_style::layered) != 0;
  if (!layered) {
    auto captured = wc_primary_path(platform, window, encode);
    if (captured) return captured;
    // A minimised window has nothing to show anywhere: said at once.
    if (captured.error().message().find("minimized window") != std::string::npos) return captured;
    primary = std::move(captured.error());
  }
  return wc_fallback_chain(platform, window, encode, std::move(primary));
}

bool window_region_unobstructed(pf::Platform& platform, pf::WindowId window, const ScreenRect& expected,
                                std::optional<pf::WindowId> ignored) {
  pf::Windows& windows = platform.windows();
  if (windows.ancestor(window, pf::Ancestor::root) != window) return false;
  if (!windows.is_visible(window) || windows.is_minimized(window)) return false;
  auto cloak = windows.cloaked(window);
  if (!cloak || *cloak != 0) return false;
  auto style = wc_ex_style(platform, window);
  if (!style || (*style & kWcUncomposedStyles) != 0) return false;
  if (platform.compositor().window_region_box(window).kind != pf::region_kind::error) return false;
  auto bounds = window_capture_bounds(platform, window);
  if (!bounds || visible_capture_rect(*bounds) != expected) return false;

  pf::WindowId above = windows.z_order_sibling(window, pf::ZOrderStep::previous);
  for (std::size_t walked = 0; above; above = windows.z_order_sibling(above, pf::ZOrderStep::previous)) {
    if (++walked > kWcMaxWindowsAbove) return false;
    if (ignored && above == *ignored) continue;
    if (wc_not_shown(windows, above)) continue;
    auto rect = windows.window_rect(above);
    if (!rect || wc_intersects(*rect, expected)) return false;
  }
  return true;
}

std::optional<CapturedPixels> crop_duplicated_output(const DuplicatedOutput& out, const ScreenRect& capture) {
  const std::int64_t width = std::int64_t{out.output_rect.right} - out.output_rect.left;
  const std::int64_t height = std::int64_t{out.output_rect.bottom} - out.output_rect.top;
  if (width != out.width || height != out.height) return std::nullopt;
  if (width > std::numeric_limits<std::int32_t>::max() || height > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(std::size_t{out.width} * 4, std::size_t{out.height}, &bytes) ||
      out.pixels.size() != bytes) {
    return std::nullopt;
  }
  const std::int64_t dx = std::int64_t{capture.x} - out.output_rect.left;
  const std::int64_t dy = std::int64_t{capture.y} - out.output_rect.top;
  if (dx < 0 || dy < 0 || capture.width <= 0 || capture.height <= 0 || dx + capture.width > width ||
      dy + capture.height > height) {
    return std::nullopt;
  }
  const ScreenRect whole{out.output_rect.left, out.output_rect.top, static_cast<std::int32_t>(width),
                         static_cast<std::int32_t>(height)};
  // Row by row into reserved room: no pass to zero the buffer first.
  CapturedPixels cropped;
  const auto row_bytes = static_cast<std::size_t>(capture.width) * 4;
  const auto whole_row = static_cast<std::size_t>(whole.width) * 4;
  cropped.pixels.reserve(row_bytes * static_cast<std::size_t>(capture.height));
  const std::uint8_t* from =
      out.pixels.data() + static_cast<std::size_t>(dy) * whole_row + static_cast<std::size_t>(dx) * 4;
  for (std::int32_t row = 0; row < capture.height; ++row, from += whole_row) {
    cropped.pixels.insert(cropped.pixels.end(), from, from + row_bytes);
  }
  cropped.width = static_cast<std::uint32_t>(capture.width);
  cropped.height = static_cast<std::uint32_t>(capture.height);
  cropped.screen_rect = capture;
  return cropped;
}

CaptureResult<DuplicatedOutput> capture_unobstructed_monitor(pf::Platform& platform, pf::WindowId window,
                                                             const ScreenRect& expected, pf::Rect window_rect,
                                                             std::optional<pf::WindowId> ignored) {
  if (!window_region_unobstructed(platform, window, expected, ignored)) {
    return std::unexpected(CaptureError("the window is hidden, moved or covered"));
  }
  auto output = dxgi_duplicate_region(platform, window_rect);
  if (!output) return output;
  if (!window_region_unobstructed(platform, window, expected, ignored)) {
    return std::unexpected(CaptureError("the window was hidden, moved or covered during the capture"));
  }
  return output;
}

}  // namespace zor::driver::platform_windows::capture
