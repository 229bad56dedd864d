#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "driver/cursor/appearance.h"
#include "driver/cursor/render/accent.h"
#include "driver/cursor/render/tests/fixtures.h"
#include "driver/cursor/theme/artifact.h"

namespace zor::driver::cursor {
namespace {

using render_test::straight_plan;

TEST(CursorAccent, PaletteAndDefault) {
  struct Case {
    std::string label;
    std::size_t index;
    Rgba colour;
  };
  // Hash indices from FNV-1a over code points, worked out outside.
  const std::vector<Case> cases{
      {"s-1", 0, {0xB2, 0x84, 0xFF, 0xFF}},
      {"s-9", 8, {0x50, 0x7E, 0xEC, 0xFF}},
      {"s-10", 0, {0xB2, 0x84, 0xFF, 0xFF}},
      {"s_c", 2, {0x60, 0xDA, 0xAE, 0xFF}},
      {"s.+3", 2, {0x60, 0xDA, 0xAE, 0xFF}},
      {"agent-b", 1, {0xF7, 0x84, 0xAA, 0xFF}},
      {"agent.Z", 25 % 9, {0xB8, 0xDC, 0x36, 0xFF}},
      {"s-0", 2, {0x60, 0xDA, 0xAE, 0xFF}},
      {"s-abc", 5, {0xDD, 0x71, 0xEC, 0xFF}},
      {"s--", 8, {0x50, 0x7E, 0xEC, 0xFF}},
      {"s-", 4, {0x4C, 0xCC, 0xE0, 0xFF}},
      {"s-+", 2, {0x60, 0xDA, 0xAE, 0xFF}},
      {"agent", 0, {0xB2, 0x84, 0xFF, 0xFF}},
      {"s-12345678901234567", 0, {0xB2, 0x84, 0xFF, 0xFF}},
      {"s-18446744073709551615", 5, {0xDD, 0x71, 0xEC, 0xFF}},
      {"s-18446744073709551616", 7, {0xB8, 0xDC, 0x36, 0xFF}},
      {"s-99999999999999999999", 0, {0xB2, 0x84, 0xFF, 0xFF}},
      {"\xF0\x9F\x98\x80-x\xC3\xA9", 2, {0x60, 0xDA, 0xAE, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(cursor_palette_index(c.label), c.index);
    EXPECT_EQ(cursor_accent_color(c.label), c.colour);
  }
  EXPECT_EQ(cursor_accent_color(""), (Rgba{0x5E, 0xC0, 0xE8, 0xFF}));
  EXPECT_EQ(cursor_accent_color("default"), (Rgba{0x5E, 0xC0, 0xE8, 0xFF}));
}

CursorTheme theme_painted(std::vector<std::pair<std::optional<Rgba>, std::optional<Rgba>>> paints,
                          std::uint16_t still = 0) {
  CursorTheme theme;
  theme.id = "test.theme";
  CursorFrame frame;
  for (const auto& [fill, stroke] : paints) {
    VectorCommand command;
    command.fill = fill;
    if (stroke) command.stroke = StrokeStyle{*stroke};
    frame.push_back(command);
  }
  theme.animations["idle"] = CursorAnimation{still, {frame}};
  return theme;
}

TEST(CursorGlowColour, BuiltInThemeTakesTheSessionsAccent) {
  const auto builtin = embedded_default_cursor_theme();
  ASSERT_TRUE(builtin);
  const Rgba accent{0xB2, 0x84, 0xFF, 0xFF};
  const auto recoloured = theme_glow_color(*builtin, accent, true);
  ASSERT_TRUE(recoloured);
  EXPECT_EQ((std::array{recoloured->r, recoloured->g, recoloured->b}), (std::array<std::uint8_t, 3>{0xB2, 0x84, 0xFF}));
  const auto own = theme_glow_color(*builtin, accent, false);
  ASSERT_TRUE(own);
  EXPECT_EQ((std::array{own->r, own->g, own->b}), (std::array<std::uint8_t, 3>{0x5E, 0xC0, 0xE8}));
}

TEST(CursorGlowColour, Table) {
  const Rgba red{100, 0, 0, 255};
  const Rgba green{0, 100, 0, 128};
  struct Case {
    const char* name;
    CursorTheme theme;
    std::optional<Rgba> glow;
  };
  CursorTheme no_idle;
  no_idle.animations["click"] = CursorAnimation{0, {{}}};
  CursorTheme no_frames;
  no_frames.animations["idle"] = CursorAnimation{};
  const std::vector<Case> cases{
      {"greys only", theme_painted({{Rgba{10, 10, 10, 255}, Rgba{200, 210, 223, 255}}, {Rgba{255, 255, 255, 255}, {}}}),
       std::nullopt},
      {"chroma 24 counts", theme_painted({{Rgba{200, 210, 224, 255}, {}}}), Rgba{200, 210, 224, 255}},
      {"the later of equals", theme_painted({{red, green}}), green},
      {"the later command of equals", theme_painted({{green, {}}, {{}, red}}), red},
      {"the greatest", theme_painted({{Rgba{0, 200, 0, 255}, {}}, {red, {}}}), Rgba{0, 200, 0, 255}},
      {"a still frame out of range reads frame 0", theme_painted({{red, {}}}, 5), red},
      {"no idle animation", no_idle, std::nullopt},
      {"no frames", no_frames, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(theme_glow_color(c.theme, {1, 2, 3, 4}, true), c.glow) << c.name;
  }
  // Recolouring keeps the paint's own alpha; it is asked for, not implied.
  const CursorTheme accent_painted = theme_painted({{Rgba{0x5E, 0xC0, 0xE8, 0x40}, {}}});
  EXPECT_EQ(theme_glow_color(accent_painted, {0xE8, 0x52, 0x62, 0xFF}, true), (Rgba{0xE8, 0x52, 0x62, 0x40}));
  EXPECT_EQ(theme_glow_color(accent_painted, {0xE8, 0x52, 0x62, 0xFF}, false), (Rgba{0x5E, 0xC0, 0xE8, 0x40}));
}

struct DisplayOptionsGuard {
  DisplayOptionsGuard() : saved(live_cursor_appearance().display_options()) {}
  ~DisplayOptionsGuard() { live_cursor_appearance().set_display_options(saved); }
  CursorDisplayOptions saved;
};

TEST(CursorFloatWeight, GlidesAndRest) {
  const MotionPlan long_glide = straight_plan(150, 2, {});  // 300 px in 2 s
  const MotionPlan short_glide = straight_plan(20, 1, {});  // 20 px in 1 s
  const MotionPlan one_second = straight_plan(300, 1, {});
  struct Case {
    const char* name;
    const MotionPlan* plan;
    double start, t, u, c, weight;
  };
  const std::vector<Case> cases{
      {"last instant of a long glide", &one_second, 1, 1 - 1e-9, 0, 0, 0},
      {"last instant of a short glide", &short_glide, 1, 1 - 1e-9, 0, 0, 0},
      {"300 px at 0.25 s", &long_glide, 0, 0.25, 0, 0, 1},
      {"300 px at 1.65 s", &long_glide, 0, 1.65, 0, 0, 1},
      {"300 px at 0.125 s from 0", &long_glide, 0, 0.125, 0, 0, 0.5},
      {"300 px at 1.825 s", &long_glide, 0, 1.825, 0, 0, 0.5},
      {"20 px from 1 at 0.25 s", &short_glide, 1, 0.25, 0, 0, 0},
      {"20 px from 1 at 0.125 s", &short_glide, 1, 0.125, 0, 0, 0.5},
      {"start weight clamped", &short_glide, 7, 0, 0, 0, 1},
      {"rest 0.5 s", nullptr, 0, 0, 0.5, 0, 0},
      {"rest 0.9 s", nullptr, 0, 0, 0.9, 0, 0.5},
      {"rest 1.3 s", nullptr, 0, 0, 1.3, 0, 1},
      {"rest 3600 s", nullptr, 0, 0, 3600, 0, 1},
      {"carried at 0 s", nullptr, 0, 0, 0, 1, 1},
      {"carried at 0.1 s", nullptr, 0, 0, 0.1, 1, 0.5},
      {"carried at 0.2 s", nullptr, 0, 0, 0.2, 1, 0},
      {"after the glide is rest", &one_second, 1, 1, 0.9, 0, 0.5},
      {"idle time not a number", nullptr, 0, 0, std::numeric_limits<double>::quiet_NaN(), 0.5, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CursorRenderState state;
    state.own_options.float_enabled = 1;
    state.plan = c.plan;
    state.start_float_weight = c.start;
    EXPECT_NEAR(cursor_float_weight(state, c.t, c.u, c.c), c.weight, 1e-9);
  }
}

TEST(CursorFloatWeight, OnlyTheBuiltInThemeFloatsWhenFloatIsOn) {
  DisplayOptionsGuard guard;
  CursorTheme installed;
  installed.id = "someone.theme";
  CursorTheme builtin_id;
  builtin_id.id = "zor.default";
  CursorRenderState state;
  state.own_options.float_enabled = 1;
  ASSERT_EQ(cursor_float_weight(state, 0, 2, 0), 1);
  state.theme = &builtin_id;
  EXPECT_EQ(cursor_float_weight(state, 0, 2, 0), 1);
  state.theme = &installed;
  EXPECT_EQ(cursor_float_weight(state, 0, 2, 1), 0);
  state.theme = nullptr;
  state.reduced_motion = true;
  EXPECT_EQ(cursor_float_weight(state, 0, 2, 1), 0);
  state.reduced_motion = false;
  state.own_options.float_enabled = 0;
  EXPECT_EQ(cursor_float_weight(state, 0, 2, 1), 0);
  state.own_options.float_enabled = kFloatDefault;
  live_cursor_appearance().set_display_options({0, 1, kRotateHeading});
  EXPECT_EQ(cursor_float_weight(state, 0, 2, 1), 0);
  live_cursor_appearance().set_display_options({1, 1, kRotateHeading});
  EXPECT_EQ(cursor_float_weight(state, 0, 2, 0), 1);
}

}  // namespace
}  // namespace zor::driver::cursor
