#include "driver/cursor/render/effects.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>

#include "common/utf8.h"
#include "driver/cursor/render/utf8.h"
#include "driver/cursor/appearance.h"

namespace zor::driver::cursor {
namespace {

MotionStyle style_of(std::uint8_t style) {
  return style <= static_cast<std::uint8_t>(MotionStyle::classic) ? static_cast<MotionStyle>(style)
                                                                   : MotionStyle::signature_arc;
}

bool resolve(std::uint8_t toggle, bool by_default) {
  if (toggle == 0) {
    return false;
  }
  if (toggle == 1) {
    return true;
  }
  return by_default;
}

// The pivots of the trail, at times that never decrease. It walks the
// samples forwards instead of searching them for every point and gives the
// poses `sample_motion_plan` gives (the one pair of samples about t, the
// position linear, the heading the short way). Points that share a heading
// (at rest, on a straight stretch) share its cosine and sine.
class PivotWalk {
 public:
  PivotWalk(const MotionPlan& plan, double from) : samples_(plan.samples), offset_(plan.trail.pivot_offset) {
    const auto first = std::upper_bound(samples_.begin(), samples_.end(), from,
                                        [](double t, const MotionSample& s) { return t < s.t; });
    index_ = first == samples_.begin() ? 0 : static_cast<std::size_t>(first - samples_.begin()) - 1;
  }

  MotionPoint at(double t) { return pivot_of(pose(t)); }

 private:
  MotionSample pose(double t) {
    if (t <= samples_.front().t) return samples_.front();
    if (t >= samples_.back().t) return samples_.back();
    while (index_ + 1 < samples_.size() - 1 && samples_[index_ + 1].t <= t) ++index_;
    const MotionSample& a = samples_[index_];
    const MotionSample& b = samples_[index_ + 1];
    const double span = b.t - a.t;
    const double f = span > 0 ? (t - a.t) / span : 0;
    constexpr double kPi = std::numbers::pi;
    constexpr double kTwoPi = 2 * std::numbers::pi;
    double w = b.heading - a.heading;
    if (!(std::fabs(w) < kTwoPi)) w = std::fmod(w, kTwoPi);
    if (w > kPi) w -= kTwoPi;
    else if (w < -kPi) w += kTwoPi;
    return {t, a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.heading + f * w};
  }

  MotionPoint pivot_of(const MotionSample& s) {
    if (s.heading != heading_) {
      heading_ = s.heading;
      cos_ = std::cos(heading_);
      sin_ = std::sin(heading_);
    }
    return {s.x + offset_ * cos_, s.y + offset_ * sin_};
  }

  std::span<const MotionSample> samples_;
  double offset_;
  std::size_t index_ = 0;
  double heading_ = std::numeric_limits<double>::quiet_NaN();
  double cos_ = 0;
  double sin_ = 0;
};

double distance(MotionPoint a, MotionPoint b) {
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  return std::sqrt(dx * dx + dy * dy);
}

void add_motion_effects(const CursorRenderState& state, const MotionPlan& plan, CursorEffectFrame& frame) {
  const double t = state.elapsed;
  const bool trail_on = plan.effects[0];
  const bool glow_on = plan.effects[1];
  const bool magnet_on = plan.effects[2];

  if (state.effects_allowed && glow_on && !plan.samples.empty() && t < plan.samples.back().t) {
    const MotionSample a = sample_motion_plan(plan.samples, t + 0.008);
    const MotionSample b = sample_motion_plan(plan.samples, t - 0.008);
    const double vx = (a.x - b.x) / 0.016;
    const double vy = (a.y - b.y) / 0.016;
    const double s = std::sqrt(vx * vx + vy * vy);
    const double intensity = std::min(0.00014 * s, 0.42);
    if (intensity > 0.02) {
      const double back = std::min(0.009 * s, 18.0);
      frame.speed_glow = {true, state.position.x - back * vx / s, state.position.y - back * vy / s,
                          30 * (1 + std::min(0.00024 * s, 0.44)), intensity};
    }
  }

  // A trail wholly before the first sample or after the last is one point
  // repeated: no segment.
  const TrailParams& p = plan.trail;
  if (state.effects_allowed && trail_on && !plan.samples.empty() && t > plan.samples.front().t &&
      t - p.duration < plan.samples.back().t) {
    const std::size_t n = std::clamp<std::size_t>(p.segments, 1, kMaxTrailSegments);
    std::array<MotionPoint, kMaxTrailSegments + 1> points{};
    std::array<double, kMaxTrailSegments + 1> lengths{};
    PivotWalk pivot(plan, t - p.duration);
    double length = 0;
    for (std::size_t i = 0; i <= n; ++i) {
      points[i] = pivot.at(t - p.duration + (static_cast<double>(i) / n) * p.duration);
      if (i > 0) {
        lengths[i] = distance(points[i - 1], points[i]);
        length += lengths[i];
      }
    }
    const double visible = p.length > 0 ? std::min(length / p.length, 1.0) : 1.0;
    for (std::size_t i = 1; i <= n; ++i) {
      if (lengths[i] <= 0.3) {
        continue;
      }
      const double f = static_cast<double>(i) / n;
      frame.trail[frame.trail_count++] = {points[i - 1].x, points[i - 1].y, points[i].x, points[i].y,
                                          p.tail_width + (p.head_width - p.tail_width) * f,
                                          p.opacity * f * f * visible};
    }
  }

  if (magnet_on && plan.lock_time) {
    const double a = t - *plan.lock_time;
    if (a >= 0 && a < 0.7) {
      MotionRect rect = plan.target_rect;
      if (!plan.explicit_target && !plan.samples.empty()) {
        rect = {plan.samples.back().x - 12, plan.samples.back().y - 12, 24, 24};
      }
      frame.target_glow = {true, rect, 1 - a / 0.7};
    }
  }
}

void add_click_effects(const CursorRenderState& state, CursorEffectFrame& frame) {
  const double d = state.click->age;
  if (!(d >= 0) || !std::isfinite(d)) {
    return;
  }
  if (click_ripple_on(state.style, state.ripple) && d < 0.52) {
    const double b = 1 - d / 0.52;
    frame.ripple = {true, state.click->point.x, state.click->point.y, 8 + 44 * (1 - b * b * b), 1 + 4 * b,
                    0.75 * b};
  }
  if (click_squish_on(state.style, state.squish)) {
    if (d < 0.09) {
      frame.squish = 0.12 * std::min(d / 0.05, 1.0);
    } else {
      const double s = (d - 0.09) / 0.22;
      frame.squish =
          0.12 * std::max(1 - s, 0.0) * std::max(std::cos(std::min(s, 1.0) * 1.5 * std::numbers::pi), 0.0);
    }
  }
}

bool is_moving(const CursorRenderState& state) {
  return state.plan != nullptr && !state.plan->samples.empty() && state.elapsed < state.plan->samples.back().t;
}

}  // namespace

bool click_ripple_on(std::uint8_t style, std::uint8_t toggle) {
  const MotionStyle s = style_of(style);
  return resolve(toggle, s == MotionStyle::magnetic || s == MotionStyle::comet_swoop);
}

bool click_squish_on(std::uint8_t style, std::uint8_t toggle) {
  const MotionStyle s = style_of(style);
  return resolve(toggle, s == MotionStyle::spring_settle || s == MotionStyle::adaptive);
}

CursorEffectFrame compute_effect_frame(const CursorRenderState& state) {
  CursorEffectFrame frame;
  if (state.reduced_motion) {
    return frame;
  }
  if (state.plan != nullptr) {
    add_motion_effects(state, *state.plan, frame);
  }
  if (state.click) {
    add_click_effects(state, frame);
  }
  return frame;
}

double badge_smoothstep(double h) {
  h = std::clamp(h, 0.0, 1.0);
  return (3 - 2 * h) * h * h;
}

CursorBadgeFrame badge_frame_state(const CursorRenderState& state, float x, float y,
                                   std::optional<BadgeSurfaceSize> surface) {
  CursorBadgeFrame frame;
  frame.x = x;
  frame.y = y;
  frame.surface = surface;
  std::uint8_t mode = state.badge_mode;
  if (mode == kBadgeModeGlobal) {
    mode = static_cast<std::uint8_t>(live_badge_mode());
  }
  if (mode == static_cast<std::uint8_t>(CursorBadgeMode::off)) {
    return frame;
  }
  const bool moving = is_moving(state);
  const std::optional<std::string_view> label =
      state.label && state.show_session_label ? state.label : std::optional<std::string_view>{};
  if (mode != static_cast<std::uint8_t>(CursorBadgeMode::verbose)) {
    frame.text = label;
    if (label) {
      frame.text_opacity = moving ? 0.0F : state.hovered ? 1.0F : state.label_opacity;
    }
    return frame;
  }

  if (!moving && state.notice && state.notice_age >= 0.12) {
    const double age = state.notice_age;
    double opacity = 1;
    if (age < 0.2) {
      opacity = badge_smoothstep((age - 0.12) / 0.08);
    } else if (age > 0.7) {
      opacity = 1 - badge_smoothstep((age - 0.7) / 0.3);
    }
    if (opacity > 0.001) {
      frame.text = state.notice;
      frame.text_opacity = static_cast<float>(opacity);
      return frame;
    }
  }
  if (state.chips[0] != kNoChip) {
    frame.accent_chip = state.chips[0] <= 1 ? state.chips[0] : kNoAccentChip;
    frame.plain_chip = state.chips[1] <= 3 ? state.chips[1] : kNoChip;
  }
  frame.text = label;
  if (label) {
    frame.text_opacity =
        state.hovered ? 1.0F : static_cast<float>(1 - badge_smoothstep((state.label_age - 2) / 0.4));
  }
  frame.chip_opacity = state.chip_fade ? static_cast<float>(1 - badge_smoothstep(*state.chip_fade / 0.4)) : 1.0F;
  return frame;
}

std::optional<std::string> sanitize_badge_label(std::string_view text) {
  constexpr std::size_t kMaxChars = 28;
  std::string out;
  std::size_t chars = 0;
  bool pending_space = false;
  bool cut = false;
  std::size_t cut_at = 0;  // bytes of the first 27 characters
  for (std::size_t at = 0; at < text.size();) {
    const char32_t cp = next_utf8_code_point(text, at);
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) {
      continue;
    }
    if (is_unicode_white_space(cp)) {
      pending_space = chars > 0;
      continue;
    }
    for (int k = pending_space ? 2 : 1; k > 0; --k) {
      if (chars == kMaxChars - 1) {
        cut_at = out.size();
      }
      if (chars == kMaxChars) {
        cut = true;
        break;
      }
      if (k == 2) {
        out.push_back(' ');
      } else {
        append_utf8(out, cp);
      }
      ++chars;
    }
    pending_space = false;
    if (cut) {
      break;
    }
  }
  if (chars == 0) {
    return std::nullopt;
  }
  if (cut) {
    out.resize(cut_at);
    out += "\u2026";
  }
  return out;
}

ScreenBounds screen_bounds_state(const std::optional<ScreenRect>& rect) {
  ScreenBounds bounds;
  if (!rect) {
    return bounds;
  }
  bounds.x = rect->x;
  bounds.y = rect->y;
  bounds.width = rect->width;
  bounds.height = rect->height;
  bounds.scale = rect->scale;
  bounds.valid = std::isfinite(rect->x) && std::isfinite(rect->y) && std::isfinite(rect->width) &&
                 std::isfinite(rect->height) && std::isfinite(rect->scale) && rect->width >= 1 &&
                 rect->height >= 1 && rect->scale > 0;
  return bounds;
}

}  // namespace zor::driver::cursor
