#pragma once

// The badge: the pill that hangs 25 px under an agent cursor with its text
// (the session label or a notice) and up to two chips, painted last for the
// cursor with a soft dark shadow and a glow in its accent. What it shows
// comes from `badge_frame_state`; this unit lays it out and paints it.
//
// The text is set in the program's built-in typeface (DejaVu Sans),
// parsed by FreeType once, on the first badge that needs it; without it no
// badge is painted and the rest of the cursor still is.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/cursor/render/canvas.h"
#include "driver/cursor/render/cursor_state.h"
#include "driver/cursor/render/effects.h"
#include "driver/cursor/theme/theme.h"

namespace zor::driver::cursor {

// One glyph of a laid-out line: its image's top-left relative to the top
// of the line (x from the line's start), and its image size.
struct LaidOutGlyph {
  std::uint32_t index = 0;
  double x = 0;
  double y = 0;
  int width = 0;
  int height = 0;
};

struct LaidOutLine {
  std::vector<LaidOutGlyph> glyphs;
  // The ink box of the glyphs that have an image, relative to the line's
  // start and top; all 0 without any.
  double ink_left = 0;
  double ink_right = 0;
  double ink_top = 0;
  double ink_bottom = 0;
  double width() const { return ink_right - ink_left; }
  double ink_height() const { return ink_bottom - ink_top; }
};

// A parsed TrueType font. Safe to share between threads: every use takes
// the font's own lock (FreeType faces are not re-entrant).
class BadgeFont {
 public:
  // None when FreeType cannot parse `bytes` (which must outlive the font).
  static std::unique_ptr<BadgeFont> parse(std::span<const unsigned char> bytes);
  ~BadgeFont();
  BadgeFont(const BadgeFont&) = delete;
  BadgeFont& operator=(const BadgeFont&) = delete;

  // One line of UTF-8 text at `pixel_size`, unhinted; bytes that are not
  // UTF-8 read as U+FFFD.
  LaidOutLine layout(std::string_view text, double pixel_size) const;
  // The line's ascent at that size; 0.8 · size when the font has none.
  double ascent(double pixel_size) const;
  // The height of "H" and the offset of its bottom above the baseline.
  struct CapMetrics {
    double height = 0;
    double bottom = 0;
  };
  CapMetrics cap_metrics(double pixel_size) const;
  // The glyph's coverage as FreeType renders it at that size, rows of
  // `width` bytes; empty for a glyph without an image.
  std::vector<std::uint8_t> coverage(std::uint32_t glyph_index, double pixel_size, int& width, int& height) const;
  // Unique to this font in the process (addresses are reused, this never):
  // what the badge pictures kept between frames are keyed by.
  std::uint64_t serial() const;

 private:
  struct Face;
  explicit BadgeFont(std::unique_ptr<Face> face);
  std::unique_ptr<Face> face_;
};

// The program's built-in typeface, parsed on first use; none when it
// cannot be parsed.
const BadgeFont* builtin_badge_font();

struct BadgeRect {
  double x0 = 0;
  double y0 = 0;
  double x1 = 0;
  double y1 = 0;
};

struct BadgeChipSlot {
  enum class Fill : std::uint8_t { accent, plain, absent };
  BadgeRect rect;
  std::uint8_t kind = 0;  // 0 and 1 on the accent chip, 2 to 5 on the plain chip
  Fill fill = Fill::absent;
};

struct BadgeLayout {
  std::string label;  // as painted, possibly ending in "…"; empty without text
  double text_x = 0;  // where the laid-out line is placed
  double text_y = 0;
  BadgeRect pill;
  BadgeChipSlot accent_chip;
  BadgeChipSlot plain_chip;
  double radius = 0;
  double alpha = 0;
  double text_opacity = 0;
  double chip_opacity = 0;
  double scale = 1;
};

// The badge's place and content in frame-buffer pixels; none when there is
// no badge (nothing shown, or a pill that is not finite).
std::optional<BadgeLayout> layout_cursor_badge(const CursorBadgeFrame& frame, const BadgeFont& font);

// The whole badge of a cursor: its frame from `badge_frame_state` with the
// pivot minus the origin and the canvas's size, laid out and painted.
void paint_cursor_badge(CursorCanvas& canvas, const CursorRenderState& state, double origin_x, double origin_y,
                        Rgba accent, const BadgeFont* font = builtin_badge_font());
// The same from a layout already made (what the renderer does).
void paint_badge_layout(CursorCanvas& canvas, const BadgeLayout& layout, double cursor_opacity, Rgba accent,
                        const BadgeFont& font);

// Eight stacked rounded rectangles, outermost first.
void fill_soft_shadow(CursorCanvas& canvas, const BadgeRect& rect, double radius, double step, Rgba colour,
                      double strength, double drop);
// One chip with its pictogram; nothing when `alpha` ≤ 0 or the slot is absent.
void draw_badge_chip(CursorCanvas& canvas, const BadgeChipSlot& slot, Rgba accent, double alpha);
// One white line of a pictogram, round caps and joins.
void stroke_chip_path(CursorCanvas& canvas, const CanvasPath& path, double width, double alpha);

// Whether a UTF-8 text holds a character with the Unicode Lowercase
// property.
bool has_lowercase(std::string_view text);

}  // namespace zor::driver::cursor
