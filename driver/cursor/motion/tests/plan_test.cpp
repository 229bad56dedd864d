#include "driver/cursor/motion/plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace zor::driver::cursor {
namespace {

constexpr double kQuarter = std::numbers::pi / 4;

MotionRequest move(MotionPoint start, MotionPoint end, std::optional<MotionRect> rect = std::nullopt) {
  MotionRequest request;
  request.start = start;
  request.end = end;
  request.start_heading = kQuarter;
  request.end_heading = kQuarter;
  request.target_rect = rect;
  request.seed_text = "default|1";
  return request;
}

MotionTuning tuned(MotionStyle style, MotionTiming timing, double glide_ms = 0) {
  MotionTuning tuning;
  tuning.style = style;
  tuning.timing = timing;
  tuning.glide_duration_ms = glide_ms;
  return tuning;
}

// The time of the glide's last sample: the first one placed exactly on the
// end (hold frames follow it there).
double glide_end(const MotionPlan& plan, MotionPoint end) {
  for (const MotionSample& s : plan.samples) {
    if (s.x == end.x && s.y == end.y) return s.t;
  }
  return NAN;
}

// clamp(a + b·log2(D/W + 1), lo, hi), written out apart from the planner.
double fitts(double a, double b, double lo, double hi, double distance, double width) {
  return std::min(std::max(a + b * std::log2(distance / width + 1), lo), hi);
}

TEST(MotionPlan, DurationsByStyleAndTiming) {
  const MotionPoint S{100, 100};
  const MotionPoint E{500, 400};  // 500 px
  const double D = 500;
  const double arc = 1.1 * fitts(150, 120, 300, 1000, D, 24);
  const struct {
    std::string name;
    MotionTuning tuning;
    std::optional<MotionRect> rect;
    double expected_ms;
  } cases[] = {
      {"signature_arc, steady", tuned(MotionStyle::signature_arc, MotionTiming::steady), {}, std::max(arc, 600.0)},
      {"signature_arc, native", tuned(MotionStyle::signature_arc, MotionTiming::native), {}, arc},
      {"spring_settle, calm", tuned(MotionStyle::spring_settle, MotionTiming::calm), {},
       std::max(1.35 * fitts(150, 120, 300, 1000, D, 24), 750.0)},
      {"comet_swoop, relaxed", tuned(MotionStyle::comet_swoop, MotionTiming::relaxed), {},
       std::max(1.15 * fitts(150, 120, 300, 1000, D, 24), 450.0)},
      {"fixed without a duration", tuned(MotionStyle::signature_arc, MotionTiming::fixed), {}, 1430},
      {"800 ms makes steady fixed", tuned(MotionStyle::signature_arc, MotionTiming::steady, 800), {}, 800},
      {"800 ms makes native fixed", tuned(MotionStyle::comet_swoop, MotionTiming::native, 800), {}, 800},
      {"800 ms keeps the relaxed rule", tuned(MotionStyle::signature_arc, MotionTiming::relaxed, 800), {},
       std::max(arc, 450.0)},
      {"fitts", tuned(MotionStyle::comet_swoop, MotionTiming::fitts), {}, fitts(150, 120, 300, 1000, D, 24)},
      {"deliberate", tuned(MotionStyle::signature_arc, MotionTiming::deliberate), {},
       fitts(400, 120, 450, 1300, D, 24)},
      {"adaptive, a small target: the careful approach", tuned(MotionStyle::adaptive, MotionTiming::native),
       MotionRect{495, 395, 10, 10}, 1.2 * fitts(50, 150, 180, 1400, D, 10)},
      {"adaptive without a rectangle: the plain approach", tuned(MotionStyle::adaptive, MotionTiming::native), {},
       fitts(50, 150, 180, 1400, D, 24)},
      {"adaptive, steady floors it", tuned(MotionStyle::adaptive, MotionTiming::steady), {},
       std::max(fitts(50, 150, 180, 1400, D, 24), 600.0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MotionPlan plan = plan_cursor_path(c.tuning, move(S, E, c.rect));
    EXPECT_NEAR(glide_end(plan, E), c.expected_ms / 1000, 1e-9);
    if (c.tuning.glide_duration_ms == 0 && c.tuning.timing != MotionTiming::fixed &&
        c.tuning.timing != MotionTiming::fitts && c.tuning.timing != MotionTiming::deliberate &&
        c.tuning.style != MotionStyle::adaptive) {
      // 120 samples a second over the profile's duration, and the start.
      const auto end_index = std::find_if(plan.samples.begin(), plan.samples.end(), [&](const MotionSample& s) {
                               return s.x == E.x && s.y == E.y;
                             }) - plan.samples.begin();
      EXPECT_EQ(end_index, static_cast<long>(std::ceil(c.expected_ms / 8.333333333333334)));
    }
    EXPECT_EQ(plan.samples.front().x, S.x);
    EXPECT_EQ(plan.samples.front().y, S.y);
    EXPECT_EQ(plan.samples.back().x, E.x);
    EXPECT_EQ(plan.samples.back().heading, kQuarter);
    EXPECT_GE(plan.arrival, plan.samples.front().t);
    EXPECT_LE(plan.arrival, glide_end(plan, E));
    EXPECT_EQ(plan.explicit_target, c.rect.has_value());
    EXPECT_FALSE(plan.lock_time);
  }
}

// Every style under every timing on one move: what the rules fix of each.
TEST(MotionPlan, EveryStyleUnderEveryTiming) {
  const MotionPoint S{100, 100};
  const MotionPoint E{500, 400};
  const double D = 500;
  const double F = fitts(150, 120, 300, 1000, D, 24);
  const double deliberate = fitts(400, 120, 450, 1300, D, 24);
  const double plain = fitts(50, 150, 180, 1400, D, 24);  // adaptive, no rectangle
  // trail, glow, magnet, ripple, squish at default, by style.
  const std::array<std::array<bool, 5>, 6> effects{{{false, false, false, false, false},
                                                     {false, true, false, false, true},
                                                     {false, false, true, true, false},
                                                     {true, false, false, true, false},
                                                     {false, false, false, false, true},
                                                     {false, false, false, false, false}}};
  const double scales[3] = {1.1, 1.35, 1.15};
  for (int style = 0; style < 6; ++style) {
    for (int timing = 0; timing < 7; ++timing) {
      SCOPED_TRACE(std::string(kMotionStyleNames[style]) + " " + std::string(kMotionTimingNames[timing]));
      const auto t = static_cast<MotionTiming>(timing);
      const MotionPlan plan = plan_cursor_path(tuned(static_cast<MotionStyle>(style), t), move(S, E));
      const double floor = t == MotionTiming::relaxed ? 450 : t == MotionTiming::steady ? 600
                           : t == MotionTiming::calm  ? 750 : 0;
      // The glide's duration and the samples to its end, where the rules fix them.
      std::optional<double> duration;
      std::optional<double> profile;
      if (style == 5) {
        if (t == MotionTiming::fitts) duration = F;
      } else if (t == MotionTiming::fitts) {
        duration = F;
      } else if (t == MotionTiming::fixed) {
        duration = 1430;
      } else if (t == MotionTiming::deliberate) {
        duration = deliberate;
      } else if (style < 2 || style == 3) {
        duration = std::max(scales[style == 3 ? 2 : style] * F, floor);
      } else if (style == 4) {
        duration = std::max(plain, floor);
      }
      // The arc styles sample their profile's duration (with its floor).
      if (style < 2 || style == 3) profile = std::max(scales[style == 3 ? 2 : style] * F, floor);
      if (style == 5) {
        if (duration) EXPECT_NEAR(plan.samples.back().t, *duration / 1000, 1e-12);
      } else if (duration) {
        EXPECT_NEAR(glide_end(plan, E), *duration / 1000, 1e-9);
      } else {
        EXPECT_GE(glide_end(plan, E) * 1000, floor - 1e-9);
      }
      if (profile) {
        const auto end_index = std::find_if(plan.samples.begin(), plan.samples.end(), [&](const MotionSample& s) {
                                 return s.x == E.x && s.y == E.y;
                               }) - plan.samples.begin();
        EXPECT_EQ(end_index, static_cast<long>(std::ceil(*profile / 8.333333333333334)));
      }
      EXPECT_EQ(plan.samples.front().x, S.x);
      EXPECT_EQ(plan.samples.front().y, S.y);
      EXPECT_EQ(plan.samples.back().x, E.x);
      EXPECT_EQ(plan.samples.back().y, E.y);
      EXPECT_EQ(plan.samples.back().heading, kQuarter);
      EXPECT_GE(plan.arrival, 0);
      EXPECT_LE(plan.arrival, plan.samples.back().t);
      EXPECT_EQ(plan.effects, effects[style]);
      EXPECT_EQ(plan.lock_time.has_value(), style == 2);
    }
  }
  // classic under fixed timing glides at length / 1.43 s.
  const MotionPlan fixed = plan_cursor_path(tuned(MotionStyle::classic, MotionTiming::fixed), move(S, E));
  EXPECT_NEAR(fixed.arrival, 1.43, 1.0 / 120 + 1e-9);
}

TEST(MotionPlan, SteadyEasesWithSineWhereNativeKeepsSmootherstep) {
  // A long move: both last 1.1 × 1000 ms (the Fitts term at its cap), so their samples fall at the same
  // times; sine in-out leaves the start faster than smootherstep.
  const MotionPoint S{0, 0};
  const MotionPoint E{10000, 0};
  const MotionPlan steady = plan_cursor_path(tuned(MotionStyle::signature_arc, MotionTiming::steady), move(S, E));
  const MotionPlan native = plan_cursor_path(tuned(MotionStyle::signature_arc, MotionTiming::native), move(S, E));
  ASSERT_NEAR(glide_end(steady, E), 1.1, 1e-9);
  ASSERT_NEAR(glide_end(native, E), 1.1, 1e-9);
  const double count = std::ceil(1100 / 8.333333333333334);
  EXPECT_NEAR(steady.samples[1].t, 1.1 / count, 1e-12);
  const double tau = 1 / count;
  // The path is nearly the chord here; the progress shows in x.
  EXPECT_NEAR(steady.samples[1].x / 10000, 0.5 - 0.5 * std::cos(std::numbers::pi * tau), 2e-4);
  EXPECT_NEAR(native.samples[1].x / 10000, tau * tau * tau * (tau * (6 * tau - 15) + 10), 2e-4);
}

TEST(MotionPlan, EffectsAndLockTime) {
  const MotionPoint S{10, 10};
  const MotionPoint E{300, 80};
  // trail, glow, magnet, ripple, squish at default.
  const std::pair<MotionStyle, std::array<bool, 5>> cases[] = {
      {MotionStyle::signature_arc, {false, false, false, false, false}},
      {MotionStyle::spring_settle, {false, true, false, false, true}},
      {MotionStyle::magnetic, {false, false, true, true, false}},
      {MotionStyle::comet_swoop, {true, false, false, true, false}},
      {MotionStyle::adaptive, {false, false, false, false, true}},
      {MotionStyle::classic, {false, false, false, false, false}},
  };
  for (const auto& [style, effects] : cases) {
    SCOPED_TRACE(static_cast<int>(style));
    const MotionPlan plan = plan_cursor_path(tuned(style, MotionTiming::steady), move(S, E));
    EXPECT_EQ(plan.effects, effects);
    EXPECT_EQ(plan.style, style);
    EXPECT_EQ(plan.lock_time.has_value(), style == MotionStyle::magnetic);
    MotionTuning overridden = tuned(style, MotionTiming::steady);
    overridden.effects = {1, 0, 1, 0, 2};
    const MotionPlan explicit_effects = plan_cursor_path(overridden, move(S, E));
    EXPECT_EQ(explicit_effects.effects, (std::array<bool, 5>{true, false, true, false, effects[4]}));
  }
  const MotionPlan magnetic = plan_cursor_path(tuned(MotionStyle::magnetic, MotionTiming::native), move(S, E));
  ASSERT_TRUE(magnetic.lock_time);
  EXPECT_GT(*magnetic.lock_time, 0);
  EXPECT_LT(*magnetic.lock_time, glide_end(magnetic, E));
}

TEST(MotionPlan, StartEqualToEnd) {
  const MotionPoint P{200, 150};
  for (MotionStyle style : {MotionStyle::signature_arc, MotionStyle::spring_settle, MotionStyle::magnetic,
                            MotionStyle::comet_swoop, MotionStyle::adaptive}) {
    SCOPED_TRACE(static_cast<int>(style));
    const MotionPlan plan = plan_cursor_path(tuned(style, MotionTiming::steady), move(P, P));
    for (const MotionSample& s : plan.samples) {
      EXPECT_EQ(s.x, P.x);
      EXPECT_EQ(s.y, P.y);
    }
  }
  // classic: the straight fallback of length 1 is covered by the first step
  // (300 px/s for 1/120 s), so the glide closes at once.
  const MotionPlan classic = plan_cursor_path(tuned(MotionStyle::classic, MotionTiming::steady), move(P, P));
  ASSERT_GE(classic.samples.size(), 2u);
  EXPECT_EQ(classic.samples[0], (MotionSample{0, P.x, P.y, kQuarter}));
  EXPECT_EQ(classic.samples[1], (MotionSample{1.0 / 120, P.x, P.y, kQuarter}));
  EXPECT_EQ(classic.arrival, 1.0 / 120);
  EXPECT_EQ(classic.samples.back().x, P.x);
}

TEST(MotionPlan, ReducedMotionIsAStraight120MsMove) {
  const MotionPoint S{-300, 40};
  const MotionPoint E{500, -260};
  for (std::uint8_t style = 0; style < 6; ++style) {
    SCOPED_TRACE(int(style));
    MotionRequest request = move(S, E);
    request.reduced_motion = true;
    request.start_heading = 0;
    MotionTuning tuning = tuned(static_cast<MotionStyle>(style), MotionTiming::fixed, 2000);
    tuning.effects = {1, 1, 1, 1, 1};
    const MotionPlan plan = plan_cursor_path(tuning, request);
    ASSERT_GE(plan.samples.size(), 16u);
    EXPECT_EQ(plan.samples[0].x, S.x);
    EXPECT_EQ(plan.samples[15], (MotionSample{0.12, E.x, E.y, plan.samples[15].heading}));
    for (std::size_t i = 1; i < 15; ++i) {
      const MotionSample& s = plan.samples[i];
      EXPECT_NEAR(s.t, i / 15.0 * 0.12, 1e-15);
      // On the segment from S to E.
      EXPECT_NEAR((s.x - S.x) * (E.y - S.y) - (s.y - S.y) * (E.x - S.x), 0, 1e-6);
    }
    for (std::size_t i = 16; i < plan.samples.size(); ++i) EXPECT_EQ(plan.samples[i].x, E.x);  // hold frames
    EXPECT_LE(plan.samples.size(), 16u + 36u);
    EXPECT_EQ(plan.samples.back().heading, kQuarter);
    EXPECT_EQ(plan.effects, (std::array<bool, 5>{}));
    EXPECT_FALSE(plan.lock_time);
    EXPECT_EQ(plan.style, static_cast<MotionStyle>(style));
    EXPECT_EQ(plan.arrival, 0.12);
  }
}

TEST(MotionPlan, TheLongAdaptiveSwoopAndItsRandomBend) {
  // Values from an independent computation of FNV-1a over UTF-16 units and
  // one mulberry32 step.
  EXPECT_DOUBLE_EQ(motion_seed_random("default|3"), 0.5285980198532343);
  EXPECT_DOUBLE_EQ(motion_seed_random("default|4"), 0.32963729463517666);
  EXPECT_DOUBLE_EQ(motion_seed_random(""), 0.6112444521859288);
  EXPECT_DOUBLE_EQ(motion_seed_random("s\xc3\xa9|\xf0\x9f\x98\x80"), 0.6204865782056004);
  const MotionPoint S{0, 0};
  const MotionPoint E{1000, 0};
  MotionRequest a = move(S, E);
  a.seed_text = "default|3";
  MotionRequest b = a;
  b.seed_text = "default|4";
  const auto tuning = tuned(MotionStyle::adaptive, MotionTiming::native);
  const MotionPlan first = plan_cursor_path(tuning, a);
  const MotionPlan again = plan_cursor_path(tuning, a);
  const MotionPlan other = plan_cursor_path(tuning, b);
  EXPECT_EQ(first.samples, again.samples);
  EXPECT_NE(first.samples, other.samples);
  EXPECT_NEAR(glide_end(first, E), std::min(std::max(350 + 0.35 * 1000, 450.0), 1100.0) / 1000, 1e-9);
  // A rightward move bows upwards (y < 0), more for the larger bend.
  double top_first = 0, top_other = 0;
  for (const auto& s : first.samples) top_first = std::min(top_first, s.y);
  for (const auto& s : other.samples) top_other = std::min(top_other, s.y);
  EXPECT_LT(top_first, top_other);
  EXPECT_LT(top_other, 0);
}

TEST(MotionPlan, ClassicFollowsItsDubinsPathAndSettles) {
  // Heading π: the pivot trails the tip and the travel points along +x, at
  // both ends; the shortest word is the straight line (LSL with no turns).
  MotionRequest straight = move({0, 0}, {1000, 0});
  straight.start_heading = straight.end_heading = std::numbers::pi;
  const MotionPlan plan = plan_cursor_path(tuned(MotionStyle::classic, MotionTiming::steady), straight);
  double previous_x = -1;
  for (const MotionSample& s : plan.samples) {
    if (s.t > plan.arrival) break;
    EXPECT_NEAR(s.y, 0, 1e-9);
    EXPECT_GE(s.x, previous_x);
    previous_x = s.x;
  }
  // The glide closes on the end at the arrival, then the spring overshoots
  // along the travel and comes back.
  const auto closing = std::find_if(plan.samples.begin(), plan.samples.end(),
                                    [&](const MotionSample& s) { return s.t == plan.arrival; });
  ASSERT_NE(closing, plan.samples.end());
  EXPECT_EQ(closing->x, 1000);
  double furthest = 0;
  for (auto it = closing; it != plan.samples.end(); ++it) furthest = std::max(furthest, it->x);
  EXPECT_GT(furthest, 1000);
  EXPECT_EQ(plan.samples.back(), (MotionSample{plan.samples.back().t, 1000, 0, std::numbers::pi}));
  // The cruise: 300 px/s leaving, 900 at the middle, 200 arriving; a
  // 1000 px glide takes well over 1000/900 s and under 1000/200 s.
  EXPECT_GT(plan.arrival, 1000.0 / 900);
  EXPECT_LT(plan.arrival, 1000.0 / 200);

  // Facing away from the target, the path turns round first.
  MotionRequest behind = move({0, 0}, {400, 0});
  behind.start_heading = 0;  // travel towards −x
  behind.end_heading = std::numbers::pi;
  const MotionPlan turn = plan_cursor_path(tuned(MotionStyle::classic, MotionTiming::steady), behind);
  double least_x = 0;
  for (const MotionSample& s : turn.samples) least_x = std::min(least_x, s.x);
  EXPECT_LT(least_x, -16);

  // Fitts timing scales the whole plan to its duration.
  const MotionPlan timed = plan_cursor_path(tuned(MotionStyle::classic, MotionTiming::fitts), straight);
  EXPECT_NEAR(timed.samples.back().t, fitts(150, 120, 300, 1000, 1000, 24) / 1000, 1e-12);
  EXPECT_LT(timed.arrival, timed.samples.back().t);
  // Fixed timing glides at length / duration.
  const MotionPlan fixed = plan_cursor_path(tuned(MotionStyle::classic, MotionTiming::fixed, 500), straight);
  EXPECT_NEAR(fixed.arrival, 0.5, 1.0 / 120 + 1e-9);
}

TEST(MotionPlan, SamplingBetweenAndBeyond) {
  const std::vector<MotionSample> samples{{0, 0, 0, 3}, {1, 10, 20, -3}, {2, 10, 20, 0.5}};
  EXPECT_EQ(sample_motion_plan(samples, -1), samples[0]);
  EXPECT_EQ(sample_motion_plan(samples, 5), samples[2]);
  const MotionSample mid = sample_motion_plan(samples, 0.5);
  EXPECT_EQ(mid.t, 0.5);
  EXPECT_EQ(mid.x, 5);
  EXPECT_EQ(mid.y, 10);
  EXPECT_NEAR(mid.heading, std::numbers::pi, 1e-12);  // the short way, through π
  // 3.5 radians is the long way: it turns through −π instead.
  EXPECT_NEAR(sample_motion_plan(samples, 1.5).heading, -3 + 0.5 * (3.5 - 2 * std::numbers::pi), 1e-12);
}

TEST(MotionPlan, InvariantsOverRandomMoves) {
  std::mt19937_64 random(20261219);
  std::uniform_real_distribution<double> coordinate(-3000, 3000);
  std::uniform_real_distribution<double> near(-30, 30);
  std::uniform_real_distribution<double> angle(-7, 7);
  std::uniform_int_distribution<int> pick(0, 1000);
  for (int i = 0; i < 3000; ++i) {
    MotionTuning tuning = tuned(static_cast<MotionStyle>(i % 6), static_cast<MotionTiming>((i / 6) % 7),
                                pick(random) % 3 == 0 ? pick(random) * 2.0 : 0);
    tuning.turn_radius = pick(random) % 5 == 0 ? 0.5 : 80;
    MotionRequest request;
    request.start = {coordinate(random), coordinate(random)};
    request.end = pick(random) % 2 ? MotionPoint{request.start.x + near(random), request.start.y + near(random)}
                                   : MotionPoint{coordinate(random), coordinate(random)};
    if (pick(random) % 2) request.target_rect = MotionRect{request.end.x - 4, request.end.y - 4, 1.0 + pick(random) % 40, 8};
    request.start_heading = angle(random);
    request.end_heading = angle(random);
    request.reduced_motion = pick(random) % 7 == 0;
    request.seed_text = "default|" + std::to_string(i);
    const MotionPlan plan = plan_cursor_path(tuning, request);
    SCOPED_TRACE(i);
    ASSERT_FALSE(plan.samples.empty());
    double previous = -INFINITY;
    bool ok = true;
    for (const MotionSample& s : plan.samples) {
      ok = ok && s.t >= previous && std::isfinite(s.t) && std::isfinite(s.x) && std::isfinite(s.y) &&
           std::isfinite(s.heading);
      previous = s.t;
    }
    EXPECT_TRUE(ok);
    EXPECT_EQ(plan.samples.front().x, request.start.x);
    EXPECT_EQ(plan.samples.front().y, request.start.y);
    if (tuning.style != MotionStyle::classic || request.reduced_motion) {
      EXPECT_EQ(plan.samples.back().x, request.end.x);
      EXPECT_EQ(plan.samples.back().y, request.end.y);
      EXPECT_EQ(plan.samples.back().heading, request.end_heading);
    }
    EXPECT_GE(plan.arrival, plan.samples.front().t);
    EXPECT_LE(plan.arrival, plan.samples.back().t);
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace zor::driver::cursor
