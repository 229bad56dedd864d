#pragma once

// Planning one glide of the agent's cursor: from where it is to where the
// agent is about to act, as a time-stamped list of poses that the overlay
// plays back at its own frame rate, with what the per-frame effects need.
// Positions are screen pixels (y downwards); headings are radians like
// atan2(dy, dx), pointing from the tip into the cursor's body (the pivot is
// 16 px from the tip along the heading); plan times are seconds from the
// start of the glide.
//
// Pure and re-entrant: nothing is kept between calls, and nothing is
// allocated beyond the plan itself and its path tables. The tuning values
// are taken as given (the callers clamp them); only `turn_radius` is
// floored at 1.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "driver/cursor/motion_settings.h"
#include "driver/cursor/settings.h"

namespace zor::driver::cursor {

struct MotionPoint {
  double x = 0;
  double y = 0;
  bool operator==(const MotionPoint&) const = default;
};

struct MotionRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const MotionRect&) const = default;
};

// What the planner reads of a cursor's motion settings.
struct MotionTuning {
  double start_handle = 0.3;
  double end_handle = 0.3;
  double arc_size = 0.25;
  double arc_flow = 0;
  double spring = 0.72;
  double glide_duration_ms = 0;
  double peak_speed = 900;
  double start_speed = 300;
  double end_speed = 200;
  double turn_radius = 80;
  MotionTiming timing = MotionTiming::steady;
  MotionStyle style = MotionStyle::signature_arc;
  std::array<std::uint8_t, 5> effects{2, 2, 2, 2, 2};
};

// Style and timing bytes outside their sets read as the defaults.
MotionTuning motion_tuning_from_settings(const CursorMotionSettings& settings);

struct MotionRequest {
  // What will be acted on; used only when valid (finite, width and height
  // above 0).
  std::optional<MotionRect> target_rect;
  // Seeds the per-move randomness: the cursor's id, "|", its move count.
  std::string seed_text;
  MotionPoint start;
  double start_heading = 0;
  MotionPoint end;
  double end_heading = 0;
  bool reduced_motion = false;
};

struct MotionSample {
  double t = 0;
  double x = 0;
  double y = 0;
  double heading = 0;
  bool operator==(const MotionSample&) const = default;
};

// The same for every plan.
struct TrailParams {
  double duration = 0.18;
  double length = 60;
  std::uint32_t segments = 26;
  double tail_width = 2;
  double head_width = 12;
  double opacity = 0.38;
  double pivot_offset = 16;
  bool operator==(const TrailParams&) const = default;
};

struct MotionPlan {
  // When a magnetic move entered its capture zone, seconds.
  std::optional<double> lock_time;
  // At least one; times never decrease.
  std::vector<MotionSample> samples;
  // When the move counts as arrived, seconds.
  double arrival = 0;
  // The request's rectangle when valid, else 24 × 24 about the end.
  MotionRect target_rect;
  TrailParams trail;
  bool explicit_target = false;
  // trail, glow, magnet, ripple, squish, resolved.
  std::array<bool, 5> effects{};
  MotionStyle style = MotionStyle::signature_arc;
};

// Never fails; the plan holds at least one sample.
MotionPlan plan_cursor_path(const MotionTuning& tuning, const MotionRequest& request);

// The pose at `t` seconds; `samples` is not empty.
MotionSample sample_motion_plan(std::span<const MotionSample> samples, double t);

// The per-move random number of `adaptive` in [0, 1): FNV-1a over the
// UTF-16 code units of `seed_text`, then one mulberry32 step.
double motion_seed_random(std::string_view seed_text);

// The Fitts duration in milliseconds: clamp(a + b·log2(D/W + 1), min, max)
// times `scale`, with W = max(min(width, height), 4) (the width when the
// height is NaN).
double motion_fitts_ms(double a, double b, double min, double max, double scale, double distance, double width,
                       double height);

}  // namespace zor::driver::cursor
