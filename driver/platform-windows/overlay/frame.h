#pragma once

// One frame of the overlay window, run by its WM_TIMER on the overlay
// thread: the frame-rate line, the queued messages, the cursors' advance,
// the redraw of the changed part of a pixel surface as large as the
// virtual screen, the hand-over to the layered window, the z-order pin just
// above the window the agent works in, the glide replies and the cadence of
// the next frame (8, 80 or 250 ms).
//
// The draw context and the pixel surface are the calling thread's own
// (thread-local): the overlay thread is their one user. The surface is
// released when the overlay falls back to its slow cadence and when the
// thread ends (`release_overlay_surface`).

#include <cstdint>
#include <optional>
#include <string>

#include "driver/platform-windows/overlay/host.h"
#include "platform/handles.h"

namespace zor::driver::platform_windows::overlay {

// The cadences.
inline constexpr std::uint32_t kHoverIntervalMs = 80;
inline constexpr std::uint32_t kRestIntervalMs = 250;
// How often the frame reads the virtual screen again.
inline constexpr std::chrono::milliseconds kGeometryCheckPeriod{250};
// The least time between two re-pins of the same target.
inline constexpr std::uint64_t kRepinPeriodMs = 80;
// The widest surface: its rows' bytes must fit a signed 32-bit stride.
inline constexpr std::int64_t kMaxSurfaceWidth = 536'870'911;
// The box every drawn cursor dirties around its position.
inline constexpr double kCursorBoxSide = 400;

// A surface rectangle, in surface pixels: left, top inclusive; right,
// bottom exclusive.
struct SurfaceBox {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool empty() const { return right <= left || bottom <= top; }
  bool operator==(const SurfaceBox&) const = default;
};
SurfaceBox union_boxes(const std::optional<SurfaceBox>& a, const std::optional<SurfaceBox>& b);

// What one frame did, for the frame's callers (tests and benchmarks).
struct OverlayFrameReport {
  bool drew = false;
  bool handed_over = false;
  bool animating = false;
  bool hover_pending = false;
  std::optional<SurfaceBox> area;  // handed over
  std::uint32_t next_interval = 0;
};

// The frame (the WM_TIMER branch of the window procedure) for the overlay
// window `window`.
OverlayFrameReport run_overlay_frame(OverlayHost& host, platform::WindowId window);

// Whether the surface of the calling thread exists, and its size in bytes
// (the pixel buffer and the DIB section together).
bool overlay_surface_exists();
std::uint64_t overlay_surface_bytes();
// Releases the calling thread's surface (its DIB, memory DC and buffer);
// the next drawn frame makes a new one and redraws it whole.
void release_overlay_surface(OverlayHost& host);
// Forgets the calling thread's draw context (the next frame measures the
// virtual screen again) and its surface.
void reset_overlay_frame_context(OverlayHost& host);
// Sets up the calling thread's draw context for `screen` when it has none.
void init_overlay_draw_context(const OverlayScreen& screen);

// The z-order check of the pin: true when there is no target, the target
// is gone or topmost; false when the overlay is topmost; otherwise whether
// the window directly above the target is the overlay.
bool overlay_window_is_pinned(platform::Platform& platform, platform::WindowId overlay,
                              std::optional<platform::WindowId> target);

// The frame-rate line: "overlay fps=119.8 avg_dt_ms=8.3 cursors=1\n".
std::string overlay_fps_line(double fps, double average_ms, std::size_t cursors);

// Unix milliseconds of a FILETIME; 0 before 1970.
std::uint64_t unix_ms_of_filetime(std::uint64_t filetime);

}  // namespace zor::driver::platform_windows::overlay
