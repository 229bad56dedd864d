#pragma once

// What the overlay draws around an agent cursor on one frame besides its
// body (the speed glow, the target glow of a magnetic lock, the trail, the
// click ripple and squish) and what its badge shows. Pure functions of the
// cursor's render state; nothing here allocates: the trail lives in a
// fixed array and the badge borrows its text from the state.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "driver/cursor/render/cursor_state.h"

namespace zor::driver::cursor {

struct SpeedGlow {
  bool active = false;
  double x = 0;
  double y = 0;
  double radius = 0;
  double intensity = 0;
};

struct TargetGlow {
  bool active = false;
  MotionRect rect;
  double fade = 0;  // 1 at the lock, 0 after 0.7 s
};

struct ClickRipple {
  bool active = false;
  double x = 0;
  double y = 0;
  double radius = 0;
  double stroke_width = 0;
  double opacity = 0;
};

struct TrailSegment {
  double x0 = 0;
  double y0 = 0;
  double x1 = 0;
  double y1 = 0;
  double width = 0;
  double opacity = 0;
};

// Plans carry 26 trail segments; a plan asking for more is drawn with this
// many.
inline constexpr std::size_t kMaxTrailSegments = 32;

struct CursorEffectFrame {
  SpeedGlow speed_glow;
  TargetGlow target_glow;
  ClickRipple ripple;
  // Tail first; `trail_count` of them are set.
  std::array<TrailSegment, kMaxTrailSegments> trail{};
  std::size_t trail_count = 0;
  // The body is drawn at 1 − squish.
  double squish = 0;
};

CursorEffectFrame compute_effect_frame(const CursorRenderState& state);

// The ripple and squish toggles with "default" resolved by style (bytes
// outside the styles read as `signature_arc`).
bool click_ripple_on(std::uint8_t style, std::uint8_t toggle);
bool click_squish_on(std::uint8_t style, std::uint8_t toggle);

// The badge's accent chip holds kind 0 or 1 (`kNoAccentChip` for none); its
// plain chip kind 0 to 3 (`kNoChip` for none).
inline constexpr std::uint8_t kNoAccentChip = 2;

struct BadgeSurfaceSize {
  float width = 0;
  float height = 0;
  bool operator==(const BadgeSurfaceSize&) const = default;
};

struct CursorBadgeFrame {
  // Borrowed from the state's label or notice.
  std::optional<std::string_view> text;
  float x = 0;
  float y = 0;
  float scale = 1;
  float text_opacity = 0;
  float chip_opacity = 0;
  std::optional<BadgeSurfaceSize> surface;
  std::uint8_t accent_chip = kNoAccentChip;
  std::uint8_t plain_chip = kNoChip;
};

// `x`, `y`: the pivot relative to the drawing surface. A mode byte of
// `kBadgeModeGlobal` reads the process-wide badge mode; other bytes outside
// the modes read as minimal.
CursorBadgeFrame badge_frame_state(const CursorRenderState& state, float x, float y,
                                   std::optional<BadgeSurfaceSize> surface);

// s(h) = (3 − 2h)h² with h clamped to 0..1.
double badge_smoothstep(double h);

// The label as badge text: controls dropped, runs of white space made one
// space, trimmed, at most 28 characters ("…" as the 28th when cut). None
// when nothing is left. Bytes that are not UTF-8 read as U+FFFD.
std::optional<std::string> sanitize_badge_label(std::string_view text);

struct ScreenRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double scale = 1;
};

struct ScreenBounds {
  bool valid = false;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double scale = 0;
  std::chrono::milliseconds refresh_interval{250};
  std::optional<std::chrono::steady_clock::time_point> last_check;
};

// Valid only with every value finite, width and height at least 1 and scale
// above 0; the rectangle is copied either way.
ScreenBounds screen_bounds_state(const std::optional<ScreenRect>& rect);

}  // namespace zor::driver::cursor
