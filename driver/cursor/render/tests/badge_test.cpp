#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/cursor/appearance.h"
#include "driver/cursor/render/effects.h"
#include "driver/cursor/render/tests/fixtures.h"

namespace zor::driver::cursor {
namespace {

using render_test::state_on;
using render_test::straight_plan;

constexpr std::uint8_t kMinimal = 0;
constexpr std::uint8_t kVerbose = 1;
constexpr std::uint8_t kOff = 2;

struct BadgeModeGuard {
  BadgeModeGuard() : saved(live_cursor_appearance().badge_mode()) {}
  ~BadgeModeGuard() { live_cursor_appearance().set_badge_mode(saved); }
  CursorBadgeMode saved;
};

TEST(CursorBadgeFrame, MinimalHidesTheLabelWhileGliding) {
  const MotionPlan plan = straight_plan(500, 1, {});
  struct Case {
    const char* name;
    double elapsed;
    bool hovered;
    bool show;
    std::optional<std::string_view> text;
    float opacity;
  };
  const std::vector<Case> cases{
      {"gliding", 0.5, false, true, "agent-1", 0},
      {"gliding, hovered", 0.5, true, true, "agent-1", 0},
      {"stopped", 1.0, false, true, "agent-1", 0.25F},
      {"stopped, hovered", 1.0, true, true, "agent-1", 1},
      {"label hidden by setting", 1.0, true, false, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CursorRenderState state = state_on(&plan, c.elapsed);
    state.badge_mode = kMinimal;
    state.label = "agent-1";
    state.show_session_label = c.show;
    state.hovered = c.hovered;
    state.label_opacity = 0.25F;
    state.chips = {1, 3};
    state.notice = "Clicked";
    state.notice_age = 0.5;
    const CursorBadgeFrame f = badge_frame_state(state, 12.5F, 30.25F, BadgeSurfaceSize{800, 600});
    EXPECT_EQ(f.text, c.text);
    EXPECT_FLOAT_EQ(f.text_opacity, c.opacity);
    EXPECT_EQ(f.chip_opacity, 0);
    EXPECT_EQ(f.accent_chip, 2);
    EXPECT_EQ(f.plain_chip, 255);
    EXPECT_EQ(f.x, 12.5F);
    EXPECT_EQ(f.y, 30.25F);
    EXPECT_EQ(f.scale, 1);
    EXPECT_EQ(f.surface, (BadgeSurfaceSize{800, 600}));
  }
}

TEST(CursorBadgeFrame, VerboseKeepsTheLabelAndFadesItAfterTwoSeconds) {
  const MotionPlan plan = straight_plan(500, 1, {});
  struct Case {
    double label_age;
    bool hovered;
    float opacity;
  };
  // 1 − s(h) with h = (age − 2)/0.4: h = 0.25 gives 1 − 0.15625.
  const std::vector<Case> cases{{0, false, 1}, {2.0, false, 1}, {2.1, false, 0.84375F}, {2.2, false, 0.5F},
                                {2.4, false, 0}, {2.4, true, 1}};
  for (const bool gliding : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << gliding << " " << c.label_age << " " << c.hovered);
      CursorRenderState state = state_on(&plan, gliding ? 0.5 : 1.0);
      state.badge_mode = kVerbose;
      state.label = "agent-1";
      state.label_age = c.label_age;
      state.hovered = c.hovered;
      const CursorBadgeFrame f = badge_frame_state(state, 0, 0, std::nullopt);
      EXPECT_EQ(f.text, std::optional<std::string_view>("agent-1"));
      EXPECT_NEAR(f.text_opacity, c.opacity, 1e-6);
      EXPECT_EQ(f.chip_opacity, 1);
      EXPECT_FALSE(f.surface);
    }
  }
}

TEST(CursorBadgeFrame, VerboseNoticeTiming) {
  struct Case {
    double age;
    std::optional<std::string_view> text;
    float opacity;
  };
  const std::vector<Case> cases{
      {0.119, "agent-1", 1},  {0.12, "agent-1", 1},  // zero opacity falls through to the label
      {0.13, "Clicked", 0.04296875F},                 // h = 0.125: (3 − 0.25)·0.015625
      {0.16, "Clicked", 0.5F},  {0.2, "Clicked", 1},  {0.7, "Clicked", 1},
      {0.85, "Clicked", 0.5F},  {0.99, "Clicked", 0.0032593F}, {0.998, "agent-1", 1}, {1.0, "agent-1", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age);
    CursorRenderState state = state_on(nullptr, 0);
    state.badge_mode = kVerbose;
    state.label = "agent-1";
    state.notice = "Clicked";
    state.notice_age = c.age;
    const CursorBadgeFrame f = badge_frame_state(state, 0, 0, std::nullopt);
    EXPECT_EQ(f.text, c.text);
    if (c.text == std::optional<std::string_view>("Clicked")) {
      EXPECT_NEAR(f.text_opacity, c.opacity, 1e-6);
      EXPECT_EQ(f.chip_opacity, 0);
    } else {
      EXPECT_EQ(f.text_opacity, 1);
    }
  }
  // While gliding the notice never beats the label.
  const MotionPlan plan = straight_plan(500, 1, {});
  CursorRenderState gliding = state_on(&plan, 0.5);
  gliding.badge_mode = kVerbose;
  gliding.label = "agent-1";
  gliding.notice = "Clicked";
  gliding.notice_age = 0.5;
  EXPECT_EQ(badge_frame_state(gliding, 0, 0, std::nullopt).text, std::optional<std::string_view>("agent-1"));
}

// The cursor's chip bytes are the accent chip's kind then the plain chip's,
// 255 for none; the frame writes none as 2 for the accent chip and 255 for
// the plain chip, which is how the badge painter reads them.
TEST(CursorBadgeFrame, ChipBytesAndFade) {
  struct Case {
    std::array<std::uint8_t, 2> chips;
    std::uint8_t accent, plain;
  };
  const std::vector<Case> cases{
      {{255, 255}, 2, 255}, {{255, 3}, 2, 255}, {{0, 255}, 0, 255}, {{1, 0}, 1, 0},
      {{1, 3}, 1, 3},       {{2, 4}, 2, 255},   {{7, 2}, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.chips[0]) << "," << int(c.chips[1]));
    CursorRenderState state = state_on(nullptr, 0);
    state.badge_mode = kVerbose;
    state.chips = c.chips;
    const CursorBadgeFrame f = badge_frame_state(state, 0, 0, std::nullopt);
    EXPECT_EQ(f.accent_chip, c.accent);
    EXPECT_EQ(f.plain_chip, c.plain);
    EXPECT_FALSE(f.text);
  }
  CursorRenderState state = state_on(nullptr, 0);
  state.badge_mode = kVerbose;
  state.chips = {0, 1};
  for (const auto& [fade, opacity] : std::vector<std::pair<double, float>>{{0, 1}, {0.2, 0.5F}, {0.4, 0}, {1, 0}}) {
    state.chip_fade = fade;
    EXPECT_NEAR(badge_frame_state(state, 0, 0, std::nullopt).chip_opacity, opacity, 1e-6) << fade;
  }
}

TEST(CursorBadgeFrame, OffAndTheGlobalMode) {
  BadgeModeGuard guard;
  CursorRenderState state = state_on(nullptr, 0);
  state.label = "agent-1";
  state.hovered = true;
  state.chips = {1, 1};
  state.badge_mode = kOff;
  CursorBadgeFrame f = badge_frame_state(state, 0, 0, std::nullopt);
  EXPECT_FALSE(f.text);
  EXPECT_EQ(f.text_opacity, 0);
  EXPECT_EQ(f.chip_opacity, 0);

  state.badge_mode = 255;
  live_cursor_appearance().set_badge_mode(CursorBadgeMode::off);
  EXPECT_FALSE(badge_frame_state(state, 0, 0, std::nullopt).text);
  live_cursor_appearance().set_badge_mode(CursorBadgeMode::verbose);
  f = badge_frame_state(state, 0, 0, std::nullopt);
  EXPECT_EQ(f.text, std::optional<std::string_view>("agent-1"));
  EXPECT_EQ(f.accent_chip, 1);
  live_cursor_appearance().set_badge_mode(CursorBadgeMode::minimal);
  f = badge_frame_state(state, 0, 0, std::nullopt);
  EXPECT_EQ(f.text, std::optional<std::string_view>("agent-1"));
  EXPECT_EQ(f.accent_chip, 2);
}

TEST(SanitizeBadgeLabel, Table) {
  struct Case {
    const char* name;
    std::string in;
    std::optional<std::string> out;
  };
  const std::string forty = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";
  const std::string astral27 = std::string("\xF0\x9F\x98\x80") + "bcdefghijklmnopqrstuvwxyz0";  // 27 characters
  const std::vector<Case> cases{
      {"tab and line breaks vanish", "ag\tent\r\n-1", "agent-1"},
      {"runs become one space, trimmed", "  agent \xC2\xA0\xE3\x80\x80 one\xE2\x80\xAF ", "agent one"},
      {"a tab inside spaces", "a \t b", "a b"},
      {"DEL and C1 go", "a\x7F" "b\xC2\x80" "c\xC2\x9F" "d\xC2\xA1", "abcd\xC2\xA1"},
      {"NEL is a control here", "a\xC2\x85" "b", "ab"},
      {"40 characters", forty, "abcdefghijklmnopqrstuvwxyzA\xE2\x80\xA6"},
      {"28 stay", forty.substr(0, 28), forty.substr(0, 28)},
      {"29 are cut", forty.substr(0, 29), forty.substr(0, 27) + "\xE2\x80\xA6"},
      {"an astral character counts once", astral27 + "X", astral27 + "X"},
      {"one past with astral", astral27 + "XY", astral27 + "\xE2\x80\xA6"},
      {"trailing space does not count", forty.substr(0, 28) + "   ", forty.substr(0, 28)},
      {"only spaces and controls", " \t\r\n\xE2\x80\x83\x7F ", std::nullopt},
      {"empty", "", std::nullopt},
      {"broken UTF-8 reads as U+FFFD", "a\xFF" "b\xE2\x82", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sanitize_badge_label(c.in), c.out) << c.name;
  }
}

}  // namespace
}  // namespace zor::driver::cursor
