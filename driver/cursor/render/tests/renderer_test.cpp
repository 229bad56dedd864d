#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "driver/cursor/appearance.h"
#include "driver/cursor/render/renderer.h"
#include "driver/cursor/render/tests/fixtures.h"

namespace zor::driver::cursor {
namespace {

using render_test::state_on;
using render_test::straight_plan;

constexpr double kPi = std::numbers::pi;

// A cursor at rest at `x`, `y` (the pivot), upright, floating off so the
// geometry is plain.
CursorRenderState resting_at(double x, double y) {
  CursorRenderState state;
  state.visible = true;
  state.placed = true;
  state.position = {x, y};
  state.heading = kPi / 2;  // upright: the tip 16 px above the pivot
  state.own_options = {0, 1, kRotateHeading};
  return state;
}

std::size_t painted_pixels(const CursorFrameBuffer& buffer) {
  std::size_t n = 0;
  for (int y = 0; y < buffer.height; ++y) {
    for (int x = 0; x < buffer.width; ++x) n += frame_pixel(buffer, x, y).a != 0 ? 1 : 0;
  }
  return n;
}

// ---- The gate ---------------------------------------------------------------------

TEST(CursorRenderer, GateDecidesWhetherAnythingIsPainted) {
  struct Case {
    const char* name;
    void (*change)(CursorRenderState&);
    bool painted;
  };
  const std::vector<Case> cases{
      {"opacity 0.0039", [](CursorRenderState& s) { s.opacity = 0.0039; }, false},
      {"opacity 0.004", [](CursorRenderState& s) { s.opacity = 0.004; }, true},
      {"opacity NaN", [](CursorRenderState& s) { s.opacity = std::nan(""); }, false},
      {"not visible", [](CursorRenderState& s) { s.visible = false; }, false},
      {"not placed", [](CursorRenderState& s) { s.placed = false; }, false},
      {"suspended", [](CursorRenderState& s) { s.suspended = true; }, false},
      {"as is", [](CursorRenderState&) {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedCursorFrame frame(400, 300);
    CursorRenderState state = resting_at(200, 100);
    // A badge that would show: verbose mode with a label.
    state.label = "agent-1";
    state.badge_mode = 1;
    state.chips = {0, 1};
    c.change(state);
    render_cursor_frame(frame.view(), state, 0, 0);
    EXPECT_EQ(painted_pixels(frame.view()) > 0, c.painted);
    const CursorDrawState draw = cursor_draw_state(state, 0, 0, 400, 300);
    EXPECT_EQ(draw.drawn, c.painted);
    EXPECT_EQ(draw.badge.has_value(), c.painted);
  }
}

TEST(CursorRenderer, TheTipSitsSixteenPixelsFromThePivotAgainstTheOrigin) {
  CursorRenderState state = resting_at(-300, 500);
  state.heading = 0;
  const CursorDrawState draw = cursor_draw_state(state, -500, 400, 400, 300);
  EXPECT_DOUBLE_EQ(draw.pivot_x, 200);
  EXPECT_DOUBLE_EQ(draw.pivot_y, 100);
  EXPECT_DOUBLE_EQ(draw.tip_x, 184);
  EXPECT_DOUBLE_EQ(draw.tip_y, 100);
}

// ---- Rotation ---------------------------------------------------------------------

MotionPlan plan_between(double x0, double y0, double x1, double y1, double duration) {
  MotionPlan plan;
  const int n = 60;
  for (int i = 0; i <= n; ++i) {
    const double f = static_cast<double>(i) / n;
    plan.samples.push_back({f * duration, x0 + (x1 - x0) * f, y0 + (y1 - y0) * f, 0});
  }
  plan.arrival = duration;
  return plan;
}

CursorRenderState moving_on(const MotionPlan& plan, double t, std::uint8_t rotate) {
  CursorRenderState state = resting_at(0, 0);
  state.own_options.rotate = rotate;
  state.plan = &plan;
  state.elapsed = t;
  const MotionSample pose = sample_motion_plan(plan.samples, t);
  state.position = {pose.x + 200, pose.y + 150};
  return state;
}

double turn_at(const MotionPlan& plan, double t, std::uint8_t rotate, bool narrow = false) {
  CursorRenderState state = moving_on(plan, t, rotate);
  state.narrow_lean = narrow;
  return cursor_draw_state(state, 0, 0, 400, 300).turn;
}

TEST(CursorRenderer, ShortMovesNeverTurnAndLongOnesAreUprightFromArrival) {
  const MotionPlan short_move = plan_between(0, 0, 39, 0, 1);
  const MotionPlan long_move = plan_between(0, 0, 41, 0, 1);
  double largest = 0;
  for (double t = 0; t <= 1.2; t += 0.01) {
    EXPECT_EQ(turn_at(short_move, t, kRotateHeading), 0) << t;
    EXPECT_EQ(turn_at(short_move, t, kRotateLean), 0) << t;
    largest = std::max(largest, std::abs(turn_at(long_move, t, kRotateHeading)));
  }
  EXPECT_GT(largest, 0.1);
  EXPECT_NE(turn_at(long_move, 0.5, kRotateHeading), 0);
  for (const double t : {1.0, 1.0001, 1.5, 30.0}) {
    EXPECT_EQ(turn_at(long_move, t, kRotateHeading), 0) << t;
    EXPECT_EQ(turn_at(long_move, t, kRotateLean), 0) << t;
  }
  // Rotation off, reduced motion, or no plan: no turn.
  EXPECT_EQ(turn_at(long_move, 0.5, kRotateOff), 0);
  CursorRenderState reduced = moving_on(long_move, 0.5, kRotateHeading);
  reduced.reduced_motion = true;
  EXPECT_EQ(cursor_draw_state(reduced, 0, 0, 400, 300).turn, 0);
}

TEST(CursorRenderer, LeanModeTurnsLessThanItsLimit) {
  // Moves in eight directions, sampled through the glide.
  for (int d = 0; d < 8; ++d) {
    const double a = d * kPi / 4;
    const MotionPlan plan = plan_between(0, 0, 300 * std::cos(a), 300 * std::sin(a), 1);
    double wide = 0;
    double narrow = 0;
    for (double t = 0; t < 1; t += 0.005) {
      wide = std::max(wide, std::abs(turn_at(plan, t, kRotateLean)));
      narrow = std::max(narrow, std::abs(turn_at(plan, t, kRotateLean, true)));
    }
    EXPECT_LT(wide, 30 * kPi / 180) << d;
    EXPECT_LT(narrow, 15 * kPi / 180) << d;
    EXPECT_GT(wide, 0) << d;
  }
}

TEST(CursorRenderer, HeadingModeRampsLengthenWithTheTurnToMake) {
  struct Case {
    const char* name;
    double path;
    double m;
  };
  const std::vector<Case> cases{{"up", -kPi / 2, 1.053}, {"right", 0, 1.553}, {"down", kPi / 2, 1.947}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MotionTurnRamps ramps = motion_turn_ramps(c.path, kRotateHeading, 10);
    EXPECT_NEAR(ramps.m, c.m, 0.0005);
    EXPECT_NEAR(ramps.r_start, 0.15 * c.m, 0.0001);
    EXPECT_NEAR(ramps.r_end, 0.25 * c.m, 0.0001);
    EXPECT_EQ(motion_turn_ramps(c.path, kRotateLean, 10).m, 1);
  }
  // A short move's ramps are at most half of it.
  EXPECT_DOUBLE_EQ(motion_turn_ramps(0, kRotateHeading, 0.2).r_end, 0.1);
}

// ---- Float ------------------------------------------------------------------------

TEST(CursorRenderer, FloatTiltsSwaysAndBobsOnAFourSecondPeriod) {
  CursorRenderState state = resting_at(200, 100);
  state.own_options.float_enabled = 1;
  state.rest_time = 5;  // long at rest: weight 1
  state.float_clock = 0;
  CursorDrawState draw = cursor_draw_state(state, 0, 0, 400, 300);
  EXPECT_DOUBLE_EQ(draw.float_weight, 1);
  EXPECT_NEAR(draw.tilt, 2.5 * kPi / 180, 1e-12);
  EXPECT_NEAR(draw.sway, 0, 1e-12);
  EXPECT_NEAR(draw.bob, 0.328125, 1e-12);
  EXPECT_NEAR(draw.turn, draw.tilt, 1e-12);
  state.float_clock = 2;  // φ = π
  draw = cursor_draw_state(state, 0, 0, 400, 300);
  EXPECT_NEAR(draw.bob, -3.609375, 1e-12);
  EXPECT_NEAR(draw.tilt, -2.5 * kPi / 180, 1e-12);
  state.float_clock = -3;  // the same as 1 s: φ = π/2
  draw = cursor_draw_state(state, 0, 0, 400, 300);
  EXPECT_NEAR(draw.sway, 1.640625, 1e-12);

  state.own_options.float_enabled = 0;
  draw = cursor_draw_state(state, 0, 0, 400, 300);
  EXPECT_EQ(draw.tilt, 0);
  EXPECT_EQ(draw.sway, 0);
  EXPECT_EQ(draw.bob, 0);
}

// ---- The body ---------------------------------------------------------------------

TEST(CursorRenderer, FrameIndexPlaysAtThirtyFramesASecond) {
  CursorAnimation animation;
  animation.frames.resize(48);
  animation.still_frame = 7;
  struct Case {
    double time;
    bool still;
    std::optional<std::size_t> frame;
  };
  const std::vector<Case> cases{{1.0, false, 30}, {2.0, false, 12}, {-1.0, false, 0},  {0.0, false, 0},
                                {1.6, false, 0},  {5.0, true, 7},   {std::nan(""), false, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(theme_frame_index(animation, {c.time, c.still}), c.frame) << c.time;
  }
  animation.still_frame = 48;
  EXPECT_EQ(theme_frame_index(animation, {1.0, true}), std::nullopt);
  EXPECT_EQ(theme_frame_index(CursorAnimation{}, {1.0, false}), std::nullopt);
}

// A theme whose every frame is one filled square of the canvas with the
// hotspot at its top-left corner.
CursorTheme square_theme(std::string id, Rgba idle, std::optional<Rgba> click = std::nullopt) {
  CursorTheme theme;
  theme.id = std::move(id);
  const auto square = [](Rgba colour) {
    VectorCommand command;
    command.shapes.push_back(VectorRectangle{{64, 64}, {128, 128}, 0});
    command.fill = colour;
    CursorAnimation animation;
    animation.frames.push_back({command});
    return animation;
  };
  theme.animations["idle"] = square(idle);
  if (click) theme.animations["click"] = square(*click);
  return theme;
}

FramePixel body_pixel(const CursorTheme& theme, std::string_view label,
                      contract::cursor::CursorAction action = contract::cursor::CursorAction::idle) {
  OwnedCursorFrame frame(400, 300);
  CursorRenderState state = resting_at(100, 116);  // the tip at (100, 100)
  state.own_options.halo = 0;
  state.theme = &theme;
  state.label = label;
  state.animation.action = action;
  render_cursor_frame(frame.view(), state, 0, 0, nullptr);
  // The square is 42 px across from the tip.
  return frame_pixel(frame.view(), 120, 120);
}

TEST(CursorRenderer, TheBodyAlwaysShowsIdleAndRecoloursOnlyTheBuiltInTheme) {
  const Rgba builtin_accent{0x5E, 0xC0, 0xE8, 0xFF};
  const CursorTheme builtin_like = square_theme("zor.default", builtin_accent, Rgba{0, 255, 0, 255});
  const CursorTheme installed = square_theme("acme.pointer", builtin_accent);
  // "s-1" takes the palette's first colour, #B284FF.
  EXPECT_EQ(body_pixel(builtin_like, "s-1"), (FramePixel{0xB2, 0x84, 0xFF, 0xFF}));
  EXPECT_EQ(body_pixel(installed, "s-1"), (FramePixel{0x5E, 0xC0, 0xE8, 0xFF}));
  EXPECT_EQ(body_pixel(builtin_like, "default"), (FramePixel{0x5E, 0xC0, 0xE8, 0xFF}));
  for (const auto action : {contract::cursor::CursorAction::click, contract::cursor::CursorAction::drag}) {
    EXPECT_EQ(body_pixel(builtin_like, "default", action), (FramePixel{0x5E, 0xC0, 0xE8, 0xFF}));
  }
  // A theme without "idle" paints no body.
  CursorTheme no_idle = builtin_like;
  no_idle.animations.erase("idle");
  EXPECT_EQ(body_pixel(no_idle, "default").a, 0);
}

TEST(CursorRenderer, BrokenShapesAreSkippedAndTheRestIsStillPainted) {
  CursorTheme theme = square_theme("acme.pointer", Rgba{255, 0, 0, 255});
  CursorFrame& frame = theme.animations["idle"].frames[0];
  VectorCommand broken;
  broken.shapes.push_back(VectorPath{{{0, 0}, {std::nanf(""), 3}, {5, 5}}, {}, {}, true});
  broken.fill = Rgba{0, 0, 255, 255};
  VectorCommand flat;  // a scale of 0 cannot be inverted
  flat.shapes.push_back(VectorEllipse{{64, 64}, {20, 20}});
  flat.scale = {0, 0};
  flat.fill = Rgba{0, 0, 255, 255};
  VectorCommand empty;
  empty.fill = Rgba{0, 0, 255, 255};
  frame.insert(frame.begin(), {broken, flat, empty});
  frame.push_back(VectorCommand{{VectorEllipse{{64, 64}, {40, 40}}}, {}, {}, {1, 1}, 0, 1, Rgba{0, 255, 0, 255}, {}});
  OwnedCursorFrame out(400, 300);
  CursorRenderState state = resting_at(100, 116);
  state.own_options.halo = 0;
  state.theme = &theme;
  render_cursor_frame(out.view(), state, 0, 0, nullptr);
  EXPECT_EQ(frame_pixel(out.view(), 103, 103), (FramePixel{255, 0, 0, 255}));
  EXPECT_EQ(frame_pixel(out.view(), 121, 121), (FramePixel{0, 255, 0, 255}));
}

TEST(CursorRenderer, StrokeWidthsAreInCanvasUnits) {
  CursorTheme theme;
  theme.id = "acme.pointer";
  VectorCommand line;
  line.shapes.push_back(VectorPath{{{0, 64}, {128, 64}}, {}, {}, false});
  line.stroke = StrokeStyle{{255, 255, 255, 255}, 32, 1, 1};  // a quarter of the canvas
  theme.animations["idle"].frames.push_back({line});
  OwnedCursorFrame out(400, 300);
  CursorRenderState state = resting_at(100, 116);
  state.own_options.halo = 0;
  state.theme = &theme;
  render_cursor_frame(out.view(), state, 0, 0, nullptr);
  // 32 units at 42/128 px a unit: 10.5 px, centred 21 px below the tip.
  int covered = 0;
  for (int y = 100; y < 142; ++y) covered += frame_pixel(out.view(), 120, y).a == 255 ? 1 : 0;
  EXPECT_GE(covered, 9);
  EXPECT_LE(covered, 11);
  EXPECT_EQ(frame_pixel(out.view(), 120, 121).a, 255);
  EXPECT_EQ(frame_pixel(out.view(), 120, 110).a, 0);
}

// ---- Colours ----------------------------------------------------------------------

TEST(CursorRenderer, AccentsAndTheHalo) {
  EXPECT_EQ(light_accent_of({0x5E, 0xC0, 0xE8, 0xFF}), (Rgba{0xA6, 0xDC, 0xF2, 0xFF}));
  EXPECT_EQ(cursor_draw_state(resting_at(10, 10), 0, 0, 400, 300).light_accent, (Rgba{0xA6, 0xDC, 0xF2, 0xFF}));

  // A theme with no artwork: the halo alone, in the accent. Its centre is
  // the tip plus (2, 11.9): put at (200.2, 150.5), so pixel (200, 150) is
  // its centre and pixel (206, 150) lies at 45 % of its 14 px radius.
  CursorTheme bare;
  bare.id = "acme.bare";
  CursorRenderState state = resting_at(198.2, 138.6 + 16);
  state.own_options = {0, 1, kRotateHeading};
  state.theme = &bare;
  OwnedCursorFrame out(400, 300);
  render_cursor_frame(out.view(), state, 0, 0, nullptr);
  const FramePixel centre = frame_pixel(out.view(), 200, 150);
  const FramePixel ring = frame_pixel(out.view(), 206, 150);
  EXPECT_NEAR(centre.a, 28, 1);
  EXPECT_NEAR(ring.a, 15, 1);
  EXPECT_EQ(frame_pixel(out.view(), 215, 150).a, 0);
  // Premultiplied default accent at that alpha.
  EXPECT_NEAR(centre.b, std::round(0xE8 * centre.a / 255.0), 1);

  // Halo off in the cursor's own options, or effects not allowed: nothing.
  for (int variant = 0; variant < 2; ++variant) {
    CursorRenderState off = state;
    if (variant == 0) off.own_options.halo = 0;
    if (variant == 1) off.effects_allowed = false;
    OwnedCursorFrame none(400, 300);
    render_cursor_frame(none.view(), off, 0, 0, nullptr);
    EXPECT_EQ(painted_pixels(none.view()), 0U) << variant;
  }
}

TEST(CursorRenderer, ProcessWideOptionsApplyWhenTheOwnFloatChoiceDefers) {
  const CursorDisplayOptions saved = live_cursor_appearance().display_options();
  CursorTheme bare;
  bare.id = "acme.bare";
  CursorRenderState state = resting_at(200, 150);
  state.theme = &bare;
  state.own_options = {kFloatDefault, 1, kRotateHeading};
  live_cursor_appearance().set_display_options({1, 0, kRotateHeading});
  OwnedCursorFrame out(400, 300);
  render_cursor_frame(out.view(), state, 0, 0, nullptr);
  EXPECT_EQ(painted_pixels(out.view()), 0U);
  live_cursor_appearance().set_display_options({1, 1, kRotateHeading});
  render_cursor_frame(out.view(), state, 0, 0, nullptr);
  EXPECT_GT(painted_pixels(out.view()), 0U);
  live_cursor_appearance().set_display_options(saved);
}

// ---- Bounds -----------------------------------------------------------------------

TEST(CursorRenderer, EverythingPaintedLiesWithinTheDrawBounds) {
  const MotionPlan comet = straight_plan(900, 0.5, {true, true, true, true, true}, MotionStyle::comet_swoop);
  struct Case {
    const char* name;
    CursorRenderState state;
  };
  std::vector<Case> cases;
  {
    CursorRenderState s = resting_at(200, 120);
    s.label = "agent-7";
    s.badge_mode = 1;
    s.chips = {1, 3};
    cases.push_back({"at rest with its badge", s});
  }
  {
    CursorRenderState s = state_on(&comet, 0.3);
    s.position.x += 40;
    s.position.y += 150;
    s.heading = 0;
    s.own_options = {1, 1, kRotateHeading};
    cases.push_back({"moving with its trail and glow", s});
  }
  {
    CursorRenderState s = resting_at(200, 150);
    s.click = CursorClickState{0.1, {260, 150}};
    s.style = static_cast<std::uint8_t>(MotionStyle::magnetic);
    s.plan = &comet;
    s.elapsed = 1;
    cases.push_back({"with a ripple", s});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Painted anywhere it reaches, not only inside the bounds.
    OwnedCursorFrame out(400, 300);
    const CursorDrawState draw = cursor_draw_state(c.state, 0, 0, 400, 300);
    render_cursor_draw_state(out.view(), c.state, draw, 0, 0, builtin_badge_font(), std::nullopt);
    const auto box = cursor_draw_bounds(draw);
    ASSERT_TRUE(box.has_value());
    std::size_t outside = 0;
    std::size_t inside = 0;
    for (int y = 0; y < 300; ++y) {
      for (int x = 0; x < 400; ++x) {
        if (frame_pixel(out.view(), x, y).a == 0) continue;
        const bool in = x >= box->x0 && x < box->x1 && y >= box->y0 && y < box->y1;
        (in ? inside : outside) += 1;
      }
    }
    EXPECT_GT(inside, 0U);
    EXPECT_EQ(outside, 0U);
    // And the renderer, which paints within the bounds, paints the same.
    OwnedCursorFrame bounded(400, 300);
    render_cursor_frame(bounded.view(), c.state, 0, 0);
    EXPECT_TRUE(std::equal(out.data(), out.data() + 400 * 300, bounded.data()));
  }
}

}  // namespace
}  // namespace zor::driver::cursor
