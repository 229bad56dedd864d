#include "driver/cursor/render/accent.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "driver/cursor/appearance.h"
#include "driver/cursor/render/utf8.h"

namespace zor::driver::cursor {
namespace {

std::optional<std::uint64_t> read_number(std::string_view digits) {
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
  }
  if (digits.empty()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char ch : digits) {
    if (ch < '0' || ch > '9') {
      return std::nullopt;
    }
    const auto digit = static_cast<std::uint64_t>(ch - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  return value;
}

std::uint32_t fnv1a_code_points(std::string_view text) {
  std::uint32_t hash = 2166136261U;
  for (std::size_t at = 0; at < text.size();) {
    hash ^= static_cast<std::uint32_t>(next_utf8_code_point(text, at));
    hash *= 16777619U;
  }
  return hash;
}

double smoothstep(double x) { return x * x * (3 - 2 * x); }
// Not a number reads as 0.
double clamp01(double x) { return std::isnan(x) ? 0.0 : std::clamp(x, 0.0, 1.0); }

}  // namespace

std::size_t cursor_palette_index(std::string_view label) {
  const std::size_t cut = label.find_last_of("-._");
  const std::string_view suffix = cut == std::string_view::npos ? label : label.substr(cut + 1);
  if (!suffix.empty() && suffix != "+") {
    if (const auto value = read_number(suffix); value && *value >= 1) {
      return static_cast<std::size_t>((*value - 1) % 9);
    }
  }
  if (suffix.size() == 1) {
    const char ch = suffix.front();
    if (ch >= 'a' && ch <= 'z') {
      return static_cast<std::size_t>(ch - 'a') % 9;
    }
    if (ch >= 'A' && ch <= 'Z') {
      return static_cast<std::size_t>(ch - 'A') % 9;
    }
  }
  return fnv1a_code_points(label) % 9;
}

Rgba cursor_accent_color(std::string_view label) {
  if (label.empty() || label == "default") {
    return kDefaultCursorAccent;
  }
  return CURSOR_ACCENT_PALETTE[cursor_palette_index(label)];
}

std::optional<Rgba> theme_glow_color(const CursorTheme& theme, Rgba accent, bool recolour) {
  const auto idle = theme.animations.find("idle");
  if (idle == theme.animations.end() || idle->second.frames.empty()) {
    return std::nullopt;
  }
  const CursorAnimation& animation = idle->second;
  const CursorFrame& frame =
      animation.still_frame < animation.frames.size() ? animation.frames[animation.still_frame] : animation.frames[0];
  std::optional<Rgba> best;
  int best_chroma = -1;
  const auto consider = [&](Rgba colour) {
    if (recolour && colour.r == kDefaultCursorAccent.r && colour.g == kDefaultCursorAccent.g &&
        colour.b == kDefaultCursorAccent.b) {
      colour = {accent.r, accent.g, accent.b, colour.a};
    }
    const int chroma = std::max({colour.r, colour.g, colour.b}) - std::min({colour.r, colour.g, colour.b});
    if (chroma >= 24 && chroma >= best_chroma) {
      best = colour;
      best_chroma = chroma;
    }
  };
  for (const VectorCommand& command : frame) {
    if (command.fill) {
      consider(*command.fill);
    }
    if (command.stroke) {
      consider(command.stroke->color);
    }
  }
  return best;
}

double cursor_float_weight(const CursorRenderState& state, double t, double u, double c) {
  std::uint8_t choice = state.own_options.float_enabled;
  if (choice == kFloatDefault) {
    choice = live_cursor_effects().float_enabled;
  }
  if (choice != 1 || (state.theme != nullptr && state.theme->id != kBuiltInCursorThemeId) ||
      state.reduced_motion) {
    return 0;
  }
  const MotionPlan* plan = state.plan;
  if (plan != nullptr && !plan->samples.empty()) {
    const double d = plan->samples.back().t;
    if (t < d) {
      const double a = std::max(std::min(d / 2, 0.25), 0.000001);
      const double b = std::max(std::min(d / 2, 0.35), 0.000001);
      const double r = smoothstep(clamp01(t / a));
      const double m = smoothstep(clamp01((d - t) / b));
      const MotionSample& first = plan->samples.front();
      const MotionSample& last = plan->samples.back();
      const double length = std::hypot(last.x - first.x, last.y - first.y);
      const double far = length >= 30 ? 1.0 : 0.0;
      return std::min(1.0, m * (r * far + clamp01(state.start_float_weight) * (1 - r)));
    }
  }
  const double h = clamp01(c) * (1 - smoothstep(clamp01(u / 0.2)));
  const double g = smoothstep(clamp01((u - 0.5) / 0.8));
  if (std::isnan(g)) {
    return h;
  }
  return std::max(h, g);
}

}  // namespace zor::driver::cursor
