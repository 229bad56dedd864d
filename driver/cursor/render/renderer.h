#pragma once

// The agent cursor's frame renderer: paints one cursor into the overlay's
// frame buffer, in this order and each only when its condition holds: the
// halo, the speed glow, the trail, the target glow, the body (the current
// frame of its theme's "idle" animation, turned, floated and squished), the
// click ripple and the badge. Keeps nothing between calls; never fails and
// never logs: an element that cannot be built is left out.
//
// `cursor_draw_state` is the same computation without the painting: where
// everything would land, which the overlay's dirty rectangles and hover
// test read, so the two never disagree.

#include <array>
#include <cstddef>
#include <optional>

#include "driver/cursor/render/badge.h"
#include "driver/cursor/render/canvas.h"
#include "driver/cursor/render/cursor_state.h"
#include "driver/cursor/render/effects.h"
#include "driver/cursor/render/frame_buffer.h"
#include "driver/cursor/theme/theme.h"

namespace zor::driver::cursor {

struct DrawCircle {
  double x = 0;
  double y = 0;
  double radius = 0;
};

struct DrawBox {
  double x0 = 0;
  double y0 = 0;
  double x1 = 0;
  double y1 = 0;
};

// Everything of one cursor's frame, in frame-buffer pixels (the origin
// already taken off).
struct CursorDrawState {
  // The gate: visible, placed, not suspended, opacity at least 0.004.
  bool drawn = false;
  double tip_x = 0;
  double tip_y = 0;
  double pivot_x = 0;
  double pivot_y = 0;
  double turn = 0;   // θ: the motion turn ρ plus the float tilt τ, radians
  double tilt = 0;   // τ
  double sway = 0;   // float dx
  double bob = 0;    // float dy
  double float_weight = 0;
  double size = 1;   // 1 − squish
  Rgba accent;
  Rgba light_accent;
  bool halo = false;  // whether the halo is painted
  CursorEffectFrame effects;  // desktop pixels, as computed
  // Bounds of what may be painted: the body with its halo (the built-in
  // theme's 128-unit canvas at its size, and the halo disc), the trail's
  // segments (`effects.trail`, minus the origin), the speed glow's and the
  // target glow's boxes, the ripple's circle (radius plus half its stroke).
  DrawCircle body;
  std::array<TrailSegment, kMaxTrailSegments> trail{};
  std::size_t trail_count = 0;
  std::optional<DrawBox> speed_glow;
  std::optional<DrawBox> target_glow;  // the outermost stroke's outer edge
  std::optional<DrawCircle> ripple;
  // The badge as it will be painted; none when no badge is drawn.
  std::optional<BadgeLayout> badge;
};

// `surface_width` and `surface_height`: the frame buffer's size, which the
// badge is kept inside. `font`: none leaves the badge out.
CursorDrawState cursor_draw_state(const CursorRenderState& state, double origin_x, double origin_y,
                                  int surface_width, int surface_height, const BadgeFont* font = builtin_badge_font());

// The pixel box covering every bound of `draw`, widened outward to whole
// pixels plus 1 (trail segments by half their width, the badge's pill by
// its shadow and glow), not clipped. None when nothing is drawn.
std::optional<DrawBox> cursor_draw_bounds(const CursorDrawState& draw);

void render_cursor_frame(const CursorFrameBuffer& buffer, const CursorRenderState& state, double origin_x,
                         double origin_y, const BadgeFont* font = builtin_badge_font());
// The same frame from `draw`, the draw state of `state` for that origin, the
// buffer's size and `font`, made already by the caller.
void render_cursor_frame(const CursorFrameBuffer& buffer, const CursorRenderState& state, const CursorDrawState& draw,
                         double origin_x, double origin_y, const BadgeFont* font = builtin_badge_font());
// The part of the buffer `render_cursor_frame` may write for `draw`, not
// clipped to the buffer: the draw bounds for the built-in theme; none when
// it may reach anywhere (an installed theme), and an empty area when
// nothing is drawn.
std::optional<CanvasArea> cursor_paint_area(const CursorRenderState& state, const CursorDrawState& draw);
// The painting of `render_cursor_frame` from a draw state already made for
// that state, reaching only `area` of the buffer (anywhere without one;
// the renderer gives the built-in theme its draw bounds).
void render_cursor_draw_state(const CursorFrameBuffer& buffer, const CursorRenderState& state,
                              const CursorDrawState& draw, double origin_x, double origin_y, const BadgeFont* font,
                              std::optional<CanvasArea> area);

// The body: the frame of `animation`'s action in `theme` with its hotspot on
// (x, y), turned by `turn`, at size `k`, with the float's sway and bob; the
// built-in accent recoloured to `accent` when `recolour` is set.
void draw_theme_frame(CursorCanvas& canvas, const CursorTheme& theme, const CursorAnimationState& animation, float x,
                      float y, float turn, float k, float opacity, Rgba accent, bool recolour, float sway, float bob);

// The frame index the body shows, or none when nothing is drawn.
std::optional<std::size_t> theme_frame_index(const CursorAnimation& animation, const CursorAnimationState& state);

// Clockwise from (x0 + r, y0), with r clamped to half the sides; none when
// the rectangle has no size or is not finite.
std::optional<CanvasPath> rounded_rect_path(double x0, double y0, double x1, double y1, double radius);
// The same appended to `path`.
void append_rounded_rect(CanvasPath& path, double x0, double y0, double x1, double y1, double radius);

// The turn's ramps for a move along `path` (radians) arriving at `arrival`
// seconds: the heading mode's factor m (1 in lean mode) and the two ease
// times it lengthens.
struct MotionTurnRamps {
  double m = 1;
  double rest = 0;  // the upright pose's angle relative to the path
  double r_start = 0;
  double r_end = 0;
};
MotionTurnRamps motion_turn_ramps(double path, std::uint8_t rotate, double arrival);

// Each channel c → round(c + (255 − c) · 0.45).
Rgba light_accent_of(Rgba accent);

// The built-in theme, decoded once and kept for the process.
const CursorTheme& builtin_cursor_theme();

}  // namespace zor::driver::cursor
