#include "driver/cursor/render/renderer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "driver/cursor/appearance.h"
#include "driver/cursor/render/accent.h"
#include "driver/cursor/theme/artifact.h"

namespace zor::driver::cursor {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kPivotOffset = 16;
constexpr double kDrawnOpacity = 0.004;
// The body's 128-unit canvas is 42 px across at size 1.
constexpr double kCanvasUnits = 128;
constexpr double kBodyPixels = 42;

double wrap_angle(double a) {
  double r = std::fmod(a, kTwoPi);
  if (r > kPi) r -= kTwoPi;
  if (r < -kPi) r += kTwoPi;
  return r;
}

double smooth(double e) { return e * e * (3 - 2 * e); }

// The display options in force: the cursor's own when its float choice is
// on or off, else the process-wide ones together.
CursorDisplayOptions effective_options(const CursorRenderState& state) {
  if (state.own_options.float_enabled == 0 || state.own_options.float_enabled == 1) return state.own_options;
  return live_cursor_effects();
}

// ρ: the turn that follows the direction of motion.
double motion_turn(const CursorRenderState& state, std::uint8_t rotate) {
  const MotionPlan* plan = state.plan;
  if (plan == nullptr || plan->samples.empty() || state.reduced_motion) return 0;
  if (rotate != kRotateLean && rotate != kRotateHeading) return 0;
  const double t = state.elapsed;
  const double arrival = plan->arrival;
  if (!(t < arrival)) return 0;
  const MotionSample& first = plan->samples.front();
  const MotionSample& last = plan->samples.back();
  if (std::hypot(last.x - first.x, last.y - first.y) < 40) return 0;
  const double path = std::atan2(last.y - first.y, last.x - first.x);
  const MotionTurnRamps ramps = motion_turn_ramps(path, rotate, arrival);
  const double rest = ramps.rest;
  const double r_end = ramps.r_end;
  const double r_start = ramps.r_start;
  const double e_end = std::clamp((arrival - t) / r_end, 0.0, 1.0);
  const double e_start = std::clamp(t / r_start, 0.0, 1.0);
  double vx = 0;
  double vy = 0;
  if (t <= last.t + 0.008) {
    const MotionSample ahead = sample_motion_plan(plan->samples, t + 0.008);
    const MotionSample behind = sample_motion_plan(plan->samples, t - 0.008);
    vx = (ahead.x - behind.x) / 0.016;
    vy = (ahead.y - behind.y) / 0.016;
  }
  const double dir = std::hypot(vx, vy) > 1 ? std::atan2(vy, vx) : path;
  double y = rest + wrap_angle(dir - path);
  if (rotate == kRotateLean) {
    const double z = state.narrow_lean ? kPi / 12 : kPi / 6;
    y = z * std::tanh(y / z);
  }
  const double rho = smooth(e_end) * smooth(e_start) * y;
  return std::isfinite(rho) ? rho : 0;
}

std::uint8_t light_channel(std::uint8_t c) {
  return static_cast<std::uint8_t>(std::clamp(std::round(c + (255 - c) * 0.45), 0.0, 255.0));
}

Paint radial(double x, double y, double radius, std::initializer_list<ColourStop> stops) {
  Paint paint;
  paint.kind = Paint::Kind::radial;
  paint.x0 = x;
  paint.y0 = y;
  paint.radius = radius;
  for (const ColourStop& stop : stops) paint.stops[paint.stop_count++] = stop;
  return paint;
}

const CursorTheme& theme_of(const CursorRenderState& state) {
  return state.theme != nullptr ? *state.theme : builtin_cursor_theme();
}

bool recolours(const CursorRenderState& state) {
  return state.theme == nullptr || state.theme->id == kBuiltInCursorThemeId;
}

// The farthest the body's canvas reaches from the hotspot, in canvas units.
double canvas_reach(const CursorTheme& theme) {
  const double hx = theme.hotspot.x;
  const double hy = theme.hotspot.y;
  double reach = 0;
  for (const double cx : {0.0, kCanvasUnits}) {
    for (const double cy : {0.0, kCanvasUnits}) reach = std::max(reach, std::hypot(cx - hx, cy - hy));
  }
  return reach;
}

// Appends one theme shape to `path` (in canvas units).
void append_shape(CanvasPath& path, const VectorShape& shape) {
  if (const auto* p = std::get_if<VectorPath>(&shape)) {
    const std::size_t n = p->points.size();
    if (n == 0) return;
    const auto handle = [](const std::vector<VectorPoint>& handles, std::size_t i) {
      return i < handles.size() ? handles[i] : VectorPoint{};
    };
    const auto segment = [&](std::size_t from, std::size_t to) {
      const VectorPoint a = p->points[from];
      const VectorPoint b = p->points[to];
      const VectorPoint out = handle(p->out_handles, from);
      const VectorPoint in = handle(p->in_handles, to);
      if (out.x == 0 && out.y == 0 && in.x == 0 && in.y == 0) {
        path.line_to(b.x, b.y);
      } else {
        path.curve_to(a.x + out.x, a.y + out.y, b.x + in.x, b.y + in.y, b.x, b.y);
      }
    };
    path.move_to(p->points[0].x, p->points[0].y);
    for (std::size_t i = 1; i < n; ++i) segment(i - 1, i);
    if (p->closed) {
      segment(n - 1, 0);
      path.close();
    }
  } else if (const auto* e = std::get_if<VectorEllipse>(&shape)) {
    path.ellipse(e->center.x, e->center.y, e->size.x / 2.0, e->size.y / 2.0);
  } else if (const auto* r = std::get_if<VectorRectangle>(&shape)) {
    const double w = r->size.x;
    const double h = r->size.y;
    const double x0 = r->center.x - w / 2;
    const double y0 = r->center.y - h / 2;
    append_rounded_rect(path, x0, y0, x0 + w, y0 + h, std::max(std::min<double>({r->corner_radius, w / 2, h / 2}), 0.0));
  }
}

Rgba recoloured(Rgba colour, Rgba accent, bool recolour) {
  if (recolour && colour.r == kDefaultCursorAccent.r && colour.g == kDefaultCursorAccent.g &&
      colour.b == kDefaultCursorAccent.b) {
    return {accent.r, accent.g, accent.b, colour.a};
  }
  return colour;
}

}  // namespace

// ---- Shared pieces ----------------------------------------------------------------

MotionTurnRamps motion_turn_ramps(double path, std::uint8_t rotate, double arrival) {
  MotionTurnRamps ramps;
  ramps.rest = wrap_angle(path + 1.7373074011867597);
  ramps.m = rotate == kRotateHeading ? std::abs(ramps.rest) / kPi + 1 : 1;
  ramps.r_end = std::max(std::min(0.25 * ramps.m, arrival / 2), 0.000001);
  ramps.r_start = std::max(std::min(0.15 * ramps.m, arrival / 2), 0.000001);
  return ramps;
}

const CursorTheme& builtin_cursor_theme() {
  static const CursorTheme& theme = *embedded_default_cursor_theme();
  return theme;
}

Rgba light_accent_of(Rgba accent) {
  return {light_channel(accent.r), light_channel(accent.g), light_channel(accent.b), accent.a};
}

void append_rounded_rect(CanvasPath& path, double x0, double y0, double x1, double y1, double radius) {
  double r = std::max(std::min({radius, (x1 - x0) / 2, (y1 - y0) / 2}), 0.0);
  if (!std::isfinite(r)) r = 0;
  const double k = kQuarterArc * r;
  path.move_to(x0 + r, y0);
  path.line_to(x1 - r, y0);
  path.curve_to(x1 - r + k, y0, x1, y0 + r - k, x1, y0 + r);
  path.line_to(x1, y1 - r);
  path.curve_to(x1, y1 - r + k, x1 - r + k, y1, x1 - r, y1);
  path.line_to(x0 + r, y1);
  path.curve_to(x0 + r - k, y1, x0, y1 - r + k, x0, y1 - r);
  path.line_to(x0, y0 + r);
  path.curve_to(x0, y0 + r - k, x0 + r - k, y0, x0 + r, y0);
  path.close();
}

std::optional<CanvasPath> rounded_rect_path(double x0, double y0, double x1, double y1, double radius) {
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1) || !(x1 > x0) ||
      !(y1 > y0)) {
    return std::nullopt;
  }
  CanvasPath path;
  append_rounded_rect(path, x0, y0, x1, y1, std::isfinite(radius) ? radius : 0);
  return path;
}

std::optional<std::size_t> theme_frame_index(const CursorAnimation& animation, const CursorAnimationState& state) {
  const std::size_t count = animation.frames.size();
  if (count == 0) return std::nullopt;
  if (state.still) {
    if (animation.still_frame >= count) return std::nullopt;
    return animation.still_frame;
  }
  const double t = std::isfinite(state.time) ? std::max(state.time, 0.0) : 0.0;
  const double frames = std::floor(t * 30);
  if (!(frames < 9.0e15)) return 0;
  return static_cast<std::size_t>(static_cast<std::uint64_t>(frames) % count);
}

// ---- The body ---------------------------------------------------------------------

void draw_theme_frame(CursorCanvas& canvas, const CursorTheme& theme, const CursorAnimationState& animation, float x,
                      float y, float turn, float k, float opacity, Rgba accent, bool recolour, float sway, float bob) {
  const auto found = theme.animations.find(std::string(kCursorActionNames[static_cast<std::size_t>(animation.action)]));
  if (found == theme.animations.end()) return;
  const auto index = theme_frame_index(found->second, animation);
  if (!index) return;
  const CursorFrame& frame = found->second.frames[*index];
  const double s = kBodyPixels * k / kCanvasUnits;
  const Affine body = Affine::translate(-static_cast<double>(theme.hotspot.x), -static_cast<double>(theme.hotspot.y))
                          .then(Affine::scale(s, s))
                          .then(Affine::rotate(turn))
                          .then(Affine::translate(x + static_cast<double>(k) * sway, y + static_cast<double>(k) * bob));
  for (const VectorCommand& command : frame) {
    CanvasPath path;
    for (const VectorShape& shape : command.shapes) append_shape(path, shape);
    if (path.empty() || !path.finite()) continue;
    const Affine own = Affine::translate(-command.origin.x, -command.origin.y)
                           .then(Affine::scale(command.scale.x, command.scale.y))
                           .then(Affine::rotate(command.rotation * kPi / 180))
                           .then(Affine::translate(command.translate.x, command.translate.y));
    const Affine map = own.then(body);
    const float alpha = command.opacity * opacity;
    const float clamped = std::clamp(alpha, 0.0f, 1.0f);
    if (command.fill) {
      const Rgba c = recoloured(*command.fill, accent, recolour);
      canvas.fill(path, Paint::solid({channel(c.r), channel(c.g), channel(c.b), clamped * (c.a / 255.0)}), map);
    }
    if (command.stroke) {
      const StrokeStyle& stroke = *command.stroke;
      const Rgba c = recoloured(stroke.color, accent, recolour);
      const LineCap cap = stroke.cap == 1 ? LineCap::butt : stroke.cap == 3 ? LineCap::square : LineCap::round;
      const LineJoin join = stroke.join == 1 ? LineJoin::miter : stroke.join == 3 ? LineJoin::bevel : LineJoin::round;
      canvas.stroke(path, stroke.width, cap, join,
                    Paint::solid({channel(c.r), channel(c.g), channel(c.b), clamped * (c.a / 255.0)}), map);
    }
  }
}

// ---- One cursor -------------------------------------------------------------------

CursorDrawState cursor_draw_state(const CursorRenderState& state, double origin_x, double origin_y,
                                  int surface_width, int surface_height, const BadgeFont* font) {
  CursorDrawState draw;
  if (!state.visible || !state.placed || state.suspended || !(state.opacity >= kDrawnOpacity)) return draw;
  draw.drawn = true;
  const CursorDisplayOptions options = effective_options(state);

  draw.pivot_x = state.position.x - origin_x;
  draw.pivot_y = state.position.y - origin_y;
  draw.tip_x = draw.pivot_x - kPivotOffset * std::cos(state.heading);
  draw.tip_y = draw.pivot_y - kPivotOffset * std::sin(state.heading);

  const double rho = motion_turn(state, options.rotate);

  const double w = cursor_float_weight(state, state.elapsed, state.rest_time, state.carried_float_weight);
  draw.float_weight = w;
  if (w > 0) {
    double clock = std::fmod(state.float_clock, 4);
    if (clock < 0) clock += 4;
    if (!std::isfinite(clock)) clock = 0;
    const double phi = clock / 4 * kTwoPi;
    const double weight = std::min(w, 1.0);
    draw.tilt = weight * std::cos(phi) * 0.043633231299858237;
    draw.sway = 1.640625 * std::sin(phi) * weight;
    draw.bob = (1.96875 * std::cos(phi) - 1.640625) * weight;
  }
  draw.turn = rho + draw.tilt;

  draw.effects = compute_effect_frame(state);
  draw.accent = cursor_accent_color(state.label.value_or(std::string_view{}));
  draw.light_accent = light_accent_of(draw.accent);
  draw.size = 1 - draw.effects.squish;
  draw.halo = options.halo == 1 && state.effects_allowed;

  // The body's canvas at its size, and the halo's disc.
  const CursorTheme& theme = theme_of(state);
  const double cx = draw.tip_x + draw.size * draw.sway;
  const double cy = draw.tip_y + draw.size * draw.bob;
  double reach = canvas_reach(theme) * kBodyPixels * draw.size / kCanvasUnits + 2;
  {
    const double c = std::cos(draw.turn);
    const double s = std::sin(draw.turn);
    const double hx = draw.tip_x + 2 * c - 11.9 * s + draw.sway;
    const double hy = draw.tip_y + 2 * s + 11.9 * c + draw.bob;
    reach = std::max(reach, std::hypot(hx - cx, hy - cy) + 14 + 1);
  }
  draw.body = {cx, cy, reach};

  const CursorEffectFrame& fx = draw.effects;
  for (std::size_t i = 0; i < fx.trail_count && i < fx.trail.size(); ++i) {
    TrailSegment segment = fx.trail[i];
    segment.x0 -= origin_x;
    segment.x1 -= origin_x;
    segment.y0 -= origin_y;
    segment.y1 -= origin_y;
    draw.trail[draw.trail_count++] = segment;
  }
  if (fx.speed_glow.active) {
    const double x = fx.speed_glow.x - origin_x;
    const double y = fx.speed_glow.y - origin_y;
    draw.speed_glow = DrawBox{x - fx.speed_glow.radius, y - fx.speed_glow.radius, x + fx.speed_glow.radius,
                              y + fx.speed_glow.radius};
  }
  if (fx.target_glow.active) {
    const MotionRect& r = fx.target_glow.rect;
    // Grown by 6, then the widest stroke's half width.
    draw.target_glow = DrawBox{r.x - 6 - 7 - origin_x, r.y - 6 - 7 - origin_y, r.x + r.width + 6 + 7 - origin_x,
                               r.y + r.height + 6 + 7 - origin_y};
  }
  if (fx.ripple.active) {
    draw.ripple = DrawCircle{fx.ripple.x - origin_x, fx.ripple.y - origin_y,
                             fx.ripple.radius + fx.ripple.stroke_width / 2};
  }

  if (font != nullptr) {
    const CursorBadgeFrame frame = badge_frame_state(
        state, static_cast<float>(draw.pivot_x), static_cast<float>(draw.pivot_y),
        BadgeSurfaceSize{static_cast<float>(surface_width), static_cast<float>(surface_height)});
    draw.badge = layout_cursor_badge(frame, *font);
    if (draw.badge && !(std::clamp(draw.badge->alpha * state.opacity, 0.0, 1.0) > 0)) draw.badge.reset();
  }
  return draw;
}

std::optional<DrawBox> cursor_draw_bounds(const CursorDrawState& draw) {
  if (!draw.drawn) return std::nullopt;
  DrawBox box{draw.body.x - draw.body.radius, draw.body.y - draw.body.radius, draw.body.x + draw.body.radius,
              draw.body.y + draw.body.radius};
  const auto add = [&](double x0, double y0, double x1, double y1) {
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
    box.x0 = std::min(box.x0, x0);
    box.y0 = std::min(box.y0, y0);
    box.x1 = std::max(box.x1, x1);
    box.y1 = std::max(box.y1, y1);
  };
  for (std::size_t i = 0; i < draw.trail_count; ++i) {
    const TrailSegment& s = draw.trail[i];
    const double half = s.width / 2;
    add(std::min(s.x0, s.x1) - half, std::min(s.y0, s.y1) - half, std::max(s.x0, s.x1) + half,
        std::max(s.y0, s.y1) + half);
  }
  if (draw.speed_glow) add(draw.speed_glow->x0, draw.speed_glow->y0, draw.speed_glow->x1, draw.speed_glow->y1);
  if (draw.target_glow) add(draw.target_glow->x0, draw.target_glow->y0, draw.target_glow->x1, draw.target_glow->y1);
  if (draw.ripple) {
    add(draw.ripple->x - draw.ripple->radius, draw.ripple->y - draw.ripple->radius,
        draw.ripple->x + draw.ripple->radius, draw.ripple->y + draw.ripple->radius);
  }
  if (draw.badge) {
    // The outermost shadow layer: 8 steps out, 0.55 · 8 up, 2 down more.
    const double l = draw.badge->scale;
    const BadgeRect& p = draw.badge->pill;
    add(p.x0 - 8 * l, p.y0 - 4.4 * l, p.x1 + 8 * l, p.y1 + 4.4 * l + 2 * l);
  }
  box.x0 = std::floor(box.x0) - 1;
  box.y0 = std::floor(box.y0) - 1;
  box.x1 = std::ceil(box.x1) + 1;
  box.y1 = std::ceil(box.y1) + 1;
  return box;
}

std::optional<CanvasArea> cursor_paint_area(const CursorRenderState& state, const CursorDrawState& draw) {
  if (!draw.drawn) return CanvasArea{0, 0, 0, 0};
  // The built-in theme stays within the draw bounds, so cairo works on
  // that part of the buffer alone; an installed theme's command transforms
  // may reach anywhere.
  if (!recolours(state)) return std::nullopt;
  const auto box = cursor_draw_bounds(draw);
  if (!box) return std::nullopt;
  const auto edge = [](double v) { return static_cast<int>(std::clamp(v, -1.0e9, 1.0e9)); };
  return CanvasArea{edge(box->x0), edge(box->y0), edge(box->x1), edge(box->y1)};
}

void render_cursor_frame(const CursorFrameBuffer& buffer, const CursorRenderState& state, double origin_x,
                         double origin_y, const BadgeFont* font) {
  const CursorDrawState draw = cursor_draw_state(state, origin_x, origin_y, buffer.width, buffer.height, font);
  render_cursor_frame(buffer, state, draw, origin_x, origin_y, font);
}

void render_cursor_frame(const CursorFrameBuffer& buffer, const CursorRenderState& state, const CursorDrawState& draw,
                         double origin_x, double origin_y, const BadgeFont* font) {
  if (!draw.drawn) return;
  render_cursor_draw_state(buffer, state, draw, origin_x, origin_y, font, cursor_paint_area(state, draw));
}

void render_cursor_draw_state(const CursorFrameBuffer& buffer, const CursorRenderState& state,
                              const CursorDrawState& draw, double origin_x, double origin_y, const BadgeFont* font,
                              std::optional<CanvasArea> area) {
  if (!draw.drawn) return;
  CursorCanvas canvas(buffer, area);
  if (!canvas.usable()) return;
  const double opacity = state.opacity;
  const CursorEffectFrame& fx = draw.effects;
  const Rgba light = draw.light_accent;

  if (draw.halo) {
    const CursorTheme& theme = theme_of(state);
    const Rgba glow = theme_glow_color(theme, draw.accent, theme.id == kBuiltInCursorThemeId).value_or(draw.accent);
    const double x = 0.11 * opacity;
    const double c = std::cos(draw.turn);
    const double s = std::sin(draw.turn);
    const double hx = draw.tip_x + 2 * c - 11.9 * s + draw.sway;
    const double hy = draw.tip_y + 2 * s + 11.9 * c + draw.bob;
    CanvasPath disc;
    disc.circle(hx, hy, 14);
    canvas.fill(disc, radial(hx, hy, 14,
                             {{0, colour_at(glow, alpha_rounded(x))},
                              {0.45, colour_at(glow, alpha_rounded(0.55 * x))},
                              {1, colour_at(glow, 0)}}));
  }

  if (fx.speed_glow.active) {
    const double x = fx.speed_glow.x - origin_x;
    const double y = fx.speed_glow.y - origin_y;
    const double r = fx.speed_glow.radius;
    CanvasPath disc;
    disc.circle(x, y, r);
    canvas.fill(disc, radial(x, y, r,
                             {{0, colour_at(light, alpha_rounded(fx.speed_glow.intensity * opacity))},
                              {1, colour_at(light, 0)}}));
  }

  for (std::size_t i = 0; i < draw.trail_count; ++i) {
    const TrailSegment& segment = draw.trail[i];
    if (segment.x0 == segment.x1 && segment.y0 == segment.y1) continue;
    CanvasPath line;
    line.move_to(segment.x0, segment.y0);
    line.line_to(segment.x1, segment.y1);
    canvas.stroke(line, segment.width, LineCap::round, LineJoin::miter,
                  Paint::solid(colour_at(light, alpha_rounded(segment.opacity * opacity))));
  }

  if (fx.target_glow.active) {
    const MotionRect& r = fx.target_glow.rect;
    const double x0 = r.x - 6 - origin_x;
    const double y0 = r.y - 6 - origin_y;
    const double x1 = r.x + r.width + 6 - origin_x;
    const double y1 = r.y + r.height + 6 - origin_y;
    if (x1 - x0 > 0 && y1 - y0 > 0) {
      const double radius = std::max(std::min({(x1 - x0) / 2, 8.0, (y1 - y0) / 2}), 0.0);
      if (const auto path = rounded_rect_path(x0, y0, x1, y1, radius)) {
        const double g = fx.target_glow.fade;
        for (const auto& [width, weight] : {std::pair{14.0, 0.1}, std::pair{8.0, 0.22}, std::pair{3.0, 0.9}}) {
          canvas.stroke(*path, width, LineCap::butt, LineJoin::miter,
                        Paint::solid(colour_at(light, alpha_rounded(weight * g * opacity))));
        }
      }
    }
  }

  {
    CursorAnimationState animation = state.animation;
    animation.action = contract::cursor::CursorAction::idle;
    draw_theme_frame(canvas, theme_of(state), animation, static_cast<float>(draw.tip_x),
                     static_cast<float>(draw.tip_y), static_cast<float>(draw.turn), static_cast<float>(draw.size),
                     static_cast<float>(opacity), draw.accent, recolours(state), static_cast<float>(draw.sway),
                     static_cast<float>(draw.bob));
  }

  if (fx.ripple.active) {
    CanvasPath ring;
    ring.circle(fx.ripple.x - origin_x, fx.ripple.y - origin_y, fx.ripple.radius);
    if (fx.ripple.radius > 0) {
      canvas.stroke(ring, fx.ripple.stroke_width, LineCap::butt, LineJoin::miter,
                    Paint::solid(colour_at(light, alpha_rounded(fx.ripple.opacity * opacity))));
    }
  }

  if (draw.badge && font != nullptr) paint_badge_layout(canvas, *draw.badge, opacity, draw.accent, *font);
}

}  // namespace zor::driver::cursor
