#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "common/font/font.h"
#include "driver/cursor/render/badge.h"
#include "driver/cursor/render/renderer.h"

namespace zor::driver::cursor {
namespace {

const BadgeFont& font() {
  const BadgeFont* f = builtin_badge_font();
  if (f == nullptr) throw std::runtime_error("the built-in typeface does not parse");
  return *f;
}

CursorBadgeFrame frame_at(float x, float y, std::optional<std::string_view> text, float text_opacity,
                          std::uint8_t accent = kNoAccentChip, std::uint8_t plain = kNoChip, float chip_opacity = 0) {
  CursorBadgeFrame frame;
  frame.text = text;
  frame.x = x;
  frame.y = y;
  frame.text_opacity = text_opacity;
  frame.chip_opacity = chip_opacity;
  frame.accent_chip = accent;
  frame.plain_chip = plain;
  frame.surface = BadgeSurfaceSize{400, 300};
  return frame;
}

double width_of(const BadgeLayout& layout) { return layout.pill.x1 - layout.pill.x0; }

TEST(CursorBadgeLayout, NothingShownGivesNoBadge) {
  EXPECT_FALSE(layout_cursor_badge(frame_at(200, 100, std::nullopt, 1, 0, 1, 0.001F), font()));
  EXPECT_FALSE(layout_cursor_badge(frame_at(200, 100, "agent", 0.001F, 0, 1, 0.001F), font()));
  EXPECT_FALSE(layout_cursor_badge(frame_at(200, 100, std::nullopt, 0, kNoAccentChip, kNoChip, 1), font()));
  EXPECT_TRUE(layout_cursor_badge(frame_at(200, 100, "agent", 0.0011F), font()));
  EXPECT_TRUE(layout_cursor_badge(frame_at(200, 100, std::nullopt, 0, 1, kNoChip, 0.0011F), font()));
  EXPECT_TRUE(layout_cursor_badge(frame_at(200, 100, "agent", 1, 0, 1, 0.001F), font()));
  EXPECT_FALSE(layout_cursor_badge(frame_at(std::nanf(""), 100, "agent", 1), font()));
}

TEST(CursorBadgeLayout, SizesAndPlace) {
  struct Case {
    const char* name;
    CursorBadgeFrame frame;
    double min_width;
    double max_width;
  };
  const std::string long_text(60, 'W');
  const std::vector<Case> cases{
      {"one chip", frame_at(200, 100, std::nullopt, 0, 0, kNoChip, 1), 38, 38},
      {"one plain chip", frame_at(200, 100, std::nullopt, 0, kNoAccentChip, 2, 1), 38, 38},
      {"two chips", frame_at(200, 100, std::nullopt, 0, 1, 3, 1), 60, 60},
      {"a short text", frame_at(200, 100, "A", 1), 55, 55},
      {"a text", frame_at(200, 100, "agent-session", 1), 55, 188},
      {"a long text, shortened", frame_at(200, 100, long_text, 1), 160, 188},
      {"a text and two chips", frame_at(200, 100, "agent-session", 1, 0, 1, 1), 55, 188},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto layout = layout_cursor_badge(c.frame, font());
    ASSERT_TRUE(layout);
    EXPECT_GE(width_of(*layout), c.min_width - 1e-9);
    EXPECT_LE(width_of(*layout), c.max_width + 1e-9);
    EXPECT_DOUBLE_EQ(layout->pill.y1 - layout->pill.y0, 28);
    EXPECT_DOUBLE_EQ(layout->pill.y0, 125);
    EXPECT_DOUBLE_EQ((layout->pill.x0 + layout->pill.x1) / 2, 200);
    EXPECT_DOUBLE_EQ(layout->radius, 14);
  }
}

TEST(CursorBadgeLayout, ATooWideTextEndsInAnEllipsisAndFits) {
  const std::string ellipsis = "\xE2\x80\xA6";
  for (const std::string& text : {std::string(60, 'W'), std::string("agent-") + std::string(40, 'm') + ellipsis,
                                 std::string("\xC3\x89") + std::string(50, 'x')}) {
    SCOPED_TRACE(text);
    for (const bool chips : {false, true}) {
      const auto layout =
          layout_cursor_badge(frame_at(200, 100, text, 1, chips ? 0 : kNoAccentChip, chips ? 1 : kNoChip, 1), font());
      ASSERT_TRUE(layout);
      ASSERT_GE(layout->label.size(), 3U);
      EXPECT_EQ(layout->label.substr(layout->label.size() - 3), ellipsis);
      // Only one ellipsis, at the end.
      EXPECT_EQ(layout->label.find(ellipsis), layout->label.size() - 3);
      const double available = 188 - (20 + (chips ? 40 + 7 : 0));
      EXPECT_LE(font().layout(layout->label, 11.5).width(), available);
      // One character more would not have fitted.
      EXPECT_GT(layout->label.size(), 4U);
    }
  }
  // A text that fits is kept whole.
  const auto fits = layout_cursor_badge(frame_at(200, 100, "agent-1", 1), font());
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->label, "agent-1");
}

TEST(CursorBadgeLayout, LowerCaseTextsSitOnTheCapitalsRule) {
  // Without lower-case letters the ink is centred in the pill.
  for (const std::string_view text : {"AGENT", "\xC3\x89TAT 42", "\xCE\xA9"}) {
    SCOPED_TRACE(text);
    const auto layout = layout_cursor_badge(frame_at(200, 100, text, 1), font());
    ASSERT_TRUE(layout);
    const LaidOutLine line = font().layout(layout->label, 11.5);
    const double ink_centre = layout->text_y + (line.ink_top + line.ink_bottom) / 2;
    EXPECT_NEAR(ink_centre, 139, 0.5 + 1e-9);
  }
  // With one, the capital H's centre sits on the pill's centre line, so a
  // descender does not lift the text.
  const BadgeFont::CapMetrics cap = font().cap_metrics(11.5);
  const double h_centre_below_top = font().ascent(11.5) - (cap.height / 2 + cap.bottom);
  for (const std::string_view text : {"agent", "Agent gyp", "\xC3\x9C\xC3\xBC"}) {
    SCOPED_TRACE(text);
    const auto layout = layout_cursor_badge(frame_at(200, 100, text, 1), font());
    ASSERT_TRUE(layout);
    EXPECT_NEAR(layout->text_y + h_centre_below_top, 139, 0.5 + 1e-9);
    EXPECT_EQ(layout->text_y, std::round(layout->text_y));
  }
  // "AGENT" and "agent" differ in rule, "gyp" drops below it.
  const auto upper = layout_cursor_badge(frame_at(200, 100, "GYP", 1), font());
  const auto lower = layout_cursor_badge(frame_at(200, 100, "gyp", 1), font());
  ASSERT_TRUE(upper && lower);
  EXPECT_NE(upper->text_y, lower->text_y);
}

TEST(CursorBadgeLayout, LowerCaseIsTheUnicodeProperty) {
  struct Case {
    const char* text;
    bool lower;
  };
  const std::vector<Case> cases{
      {"ABC", false},          {"ABc", true},        {"123-_.", false}, {"\xC3\x9C", false} /* Ü */,
      {"\xC3\xBC", true} /* ü */, {"\xCF\x89", true} /* ω */, {"\xCE\xA9", false} /* Ω */,
      {"\xC2\xAA", true} /* ª, a lower-case letter that is not of category Ll */,
      {"\xC7\x85", false} /* ǅ, title case */,   {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(has_lowercase(c.text), c.lower) << c.text;
}

TEST(CursorBadgeLayout, NearTheEdgesItIsPushedInside) {
  const auto right = layout_cursor_badge(frame_at(399, 100, "agent", 1), font());
  ASSERT_TRUE(right);
  EXPECT_DOUBLE_EQ(right->pill.x1, 398);
  const auto bottom = layout_cursor_badge(frame_at(200, 290, "agent", 1), font());
  ASSERT_TRUE(bottom);
  EXPECT_DOUBLE_EQ(bottom->pill.y1, 298);
  const auto left_top = layout_cursor_badge(frame_at(-50, -100, "agent", 1), font());
  ASSERT_TRUE(left_top);
  EXPECT_DOUBLE_EQ(left_top->pill.x0, 2);
  EXPECT_DOUBLE_EQ(left_top->pill.y0, 2);
  // A surface smaller than the badge keeps it at the margin.
  CursorBadgeFrame tiny = frame_at(10, 10, "agent", 1);
  tiny.surface = BadgeSurfaceSize{20, 20};
  const auto kept = layout_cursor_badge(tiny, font());
  ASSERT_TRUE(kept);
  EXPECT_DOUBLE_EQ(kept->pill.x0, 2);
  EXPECT_DOUBLE_EQ(kept->pill.y0, 2);
}

TEST(CursorBadgeLayout, ChipSlots) {
  // Both chips after a text: the accent chip first, the plain one 22 px on.
  const auto both = layout_cursor_badge(frame_at(200, 100, "agent", 1, 1, 3, 1), font());
  ASSERT_TRUE(both);
  EXPECT_EQ(both->accent_chip.fill, BadgeChipSlot::Fill::accent);
  EXPECT_EQ(both->accent_chip.kind, 1);
  EXPECT_EQ(both->plain_chip.fill, BadgeChipSlot::Fill::plain);
  EXPECT_EQ(both->plain_chip.kind, 5);
  EXPECT_DOUBLE_EQ(both->plain_chip.rect.x0 - both->accent_chip.rect.x0, 22);
  EXPECT_DOUBLE_EQ(both->accent_chip.rect.y0, both->pill.y0 + 5);
  EXPECT_DOUBLE_EQ(both->accent_chip.rect.x1 - both->accent_chip.rect.x0, 18);
  // Without the accent chip the plain chip takes its place.
  const auto plain = layout_cursor_badge(frame_at(200, 100, "agent", 1, kNoAccentChip, 3, 1), font());
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->accent_chip.fill, BadgeChipSlot::Fill::absent);
  EXPECT_DOUBLE_EQ(plain->plain_chip.rect.x0, both->accent_chip.rect.x0 + 11);  // the pill is 22 px narrower
  // Chips alone: centred in the pill (10 px in).
  const auto alone = layout_cursor_badge(frame_at(200, 100, std::nullopt, 0, 0, kNoChip, 1), font());
  ASSERT_TRUE(alone);
  EXPECT_DOUBLE_EQ(alone->accent_chip.rect.x0, alone->pill.x0 + 10);
  EXPECT_TRUE(alone->label.empty());
}

// ---- Painting ---------------------------------------------------------------------

CursorRenderState badge_cursor() {
  CursorRenderState state;
  state.visible = true;
  state.placed = true;
  state.position = {200, 100};
  state.heading = 1.5707963267948966;
  state.own_options = {0, 0, kRotateHeading};
  state.label = "agent-1";
  state.badge_mode = 1;  // verbose: the label at full opacity
  return state;
}

std::size_t painted_in(const CursorFrameBuffer& buffer, const BadgeRect& r) {
  std::size_t n = 0;
  for (int y = static_cast<int>(r.y0); y < static_cast<int>(r.y1); ++y) {
    for (int x = static_cast<int>(r.x0); x < static_cast<int>(r.x1); ++x) n += frame_pixel(buffer, x, y).a ? 1 : 0;
  }
  return n;
}

TEST(CursorBadgePaint, WithoutTheFontTheCursorIsPaintedWithoutItsBadge) {
  const CursorRenderState state = badge_cursor();
  const auto layout = cursor_draw_state(state, 0, 0, 400, 300).badge;
  ASSERT_TRUE(layout);
  OwnedCursorFrame with(400, 300);
  render_cursor_frame(with.view(), state, 0, 0);
  OwnedCursorFrame without(400, 300);
  render_cursor_frame(without.view(), state, 0, 0, nullptr);
  EXPECT_GT(painted_in(with.view(), layout->pill), 500U);
  EXPECT_EQ(painted_in(without.view(), layout->pill), 0U);
  EXPECT_GT(painted_in(without.view(), {180, 80, 230, 130}), 100U);  // the body
  EXPECT_FALSE(cursor_draw_state(state, 0, 0, 400, 300, nullptr).badge);
  // Bytes that are no font do not parse.
  const std::vector<unsigned char> junk(1000, 0x5A);
  EXPECT_EQ(BadgeFont::parse(junk), nullptr);
  EXPECT_EQ(BadgeFont::parse({}), nullptr);
}

TEST(CursorBadgePaint, ThePillTextAndChips) {
  CursorRenderState state = badge_cursor();
  state.chips = {0, 2};
  const auto layout = cursor_draw_state(state, 0, 0, 400, 300).badge;
  ASSERT_TRUE(layout);
  OwnedCursorFrame out(400, 300);
  render_cursor_frame(out.view(), state, 0, 0);
  // The pill is nearly opaque left of its text (its colours are the
  // picture peer's); the text is white.
  const int mid_y = static_cast<int>((layout->pill.y0 + layout->pill.y1) / 2);
  const FramePixel pill = frame_pixel(out.view(), static_cast<int>(layout->pill.x0) + 6, mid_y);
  EXPECT_GE(pill.a, 235);
  int white = 0;
  for (int x = static_cast<int>(layout->text_x); x < static_cast<int>(layout->accent_chip.rect.x0); ++x) {
    for (int y = static_cast<int>(layout->pill.y0); y < static_cast<int>(layout->pill.y1); ++y) {
      const FramePixel p = frame_pixel(out.view(), x, y);
      white += p.r > 240 && p.g > 240 && p.b > 240 ? 1 : 0;
    }
  }
  EXPECT_GT(white, 20);
  // The accent chip's tile: the default accent over the pill.
  const FramePixel tile = frame_pixel(out.view(), static_cast<int>(layout->accent_chip.rect.x0) + 2,
                                      static_cast<int>(layout->accent_chip.rect.y1) - 4);
  EXPECT_GT(tile.b, tile.r + 60);
  // At half the cursor's opacity the pill is fainter where it was.
  state.opacity = 0.5;
  OwnedCursorFrame dim(400, 300);
  render_cursor_frame(dim.view(), state, 0, 0);
  EXPECT_LT(frame_pixel(dim.view(), static_cast<int>(layout->pill.x0) + 6, mid_y).a, 200);
}

// A badge painted again unchanged is copied from the picture kept of it;
// every frame must hold the bytes painting straight into it gives, on a
// cleared frame, where the frame already holds something under the badge
// and where it holds something beside the badge's pixels but inside the
// box its shadow reaches, on the whole frame and on an area that cuts the
// badge. Straight painting is what a thread that has never seen the badge
// does.
TEST(CursorBadgePaint, APaintedAgainBadgeHoldsTheSameBytes) {
  enum class Under { nothing, disc, corner };
  struct Case {
    const char* name;
    Under under;  // a disc under part of the badge, or a dot in the corner of its shadow's box
    bool cut;     // the canvas's area ends 20 px into the pill
  };
  const std::vector<Case> cases{
      {"cleared", Under::nothing, false},
      {"cleared, cut", Under::nothing, true},
      {"a disc under it", Under::disc, false},
      {"a disc under it, cut", Under::disc, true},
      {"a dot beside it", Under::corner, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string label : {"agent-4", "agent-4 again", "agent-4"}) {
      CursorRenderState state = badge_cursor();
      state.label = label;
      const auto layout = cursor_draw_state(state, 0, 0, 400, 300).badge;
      ASSERT_TRUE(layout);
      const auto paint = [&](OwnedCursorFrame& frame) {
        if (c.under == Under::disc) {
          CursorCanvas canvas(frame.view());
          CanvasPath disc;
          disc.circle(layout->pill.x0 + 10, layout->pill.y0, 14);
          canvas.fill(disc, Paint::solid({0.3, 0.7, 0.9, 0.6}));
        } else if (c.under == Under::corner) {
          // The top-left corner of the outermost shadow layer's box, which
          // its rounded corner leaves clear: painted by nothing of the badge.
          const int x = static_cast<int>(std::floor(layout->pill.x0 - 8));
          const int y = static_cast<int>(std::floor(layout->pill.y0 - 4.4));
          frame.view().pixels[static_cast<std::size_t>(y) * 400 + x] = 0xFF3060A0u;
        }
        std::optional<CanvasArea> area;
        if (c.cut) area = CanvasArea{0, 0, static_cast<int>(layout->pill.x0) + 20, 300};
        CursorCanvas canvas(frame.view(), area);
        paint_badge_layout(canvas, *layout, 1, {0x5E, 0xC0, 0xE8, 0xFF}, font());
      };
      OwnedCursorFrame straight(400, 300);
      std::thread([&] { paint(straight); }).join();
      for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(label + " round " + std::to_string(round));
        OwnedCursorFrame again(400, 300);
        paint(again);
        EXPECT_TRUE(std::equal(straight.data(), straight.data() + 400 * 300, again.data()));
      }
    }
  }
}

}  // namespace
}  // namespace zor::driver::cursor
