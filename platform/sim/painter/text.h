#pragma once

// Text for the simulated desktop's painter: the project's typeface (DejaVu
// Sans, built into the program) parsed once, shaped with HarfBuzz and drawn
// with cairo through FreeType. One face serves every thread: HarfBuzz's font
// is immutable, and cairo serialises its own use of the FreeType face.
//
// Shaping takes one run per string in the direction its first strong
// character gives (right-to-left scripts come out in visual order; text
// mixing both directions is not reordered). Characters the face lacks (CJK
// among them) draw as its missing-glyph box, the same every time.

#include <cairo.h>

#include <cstddef>
#include <string_view>
#include <vector>

namespace zor::platform::sim::painter {

// The most UTF-16 units of one string that are shaped: longer text is cut
// (a name of 100,000 characters costs what this many cost).
inline constexpr std::size_t kShapedUnitLimit = 512;

// A shaped string at one size: glyphs at positions relative to the start
// of its baseline, and its advance.
struct ShapedText {
  std::vector<cairo_glyph_t> glyphs;
  double width = 0;
  // The x (from the start) where each UTF-16 unit of the shaped text
  // begins, one more for the end; units beyond the cut sit at the end.
  std::vector<double> unit_x;
};

// Shapes `text` (UTF-16; lone surrogates read as U+FFFD) at `size` pixels,
// at most `limit` units of it (never more than kShapedUnitLimit).
ShapedText shape_text(std::u16string_view text, double size, std::size_t limit = kShapedUnitLimit);

// Sets `cr`'s font to the typeface at `size` pixels.
void use_face(cairo_t* cr, double size);

// The typeface's ascent and descent at `size` pixels.
double face_ascent(double size);
double face_descent(double size);

// Draws a shaped string with its baseline's start at (x, y) in `cr`'s
// current source (the caller has called use_face with the same size).
void draw_shaped(cairo_t* cr, const ShapedText& shaped, double x, double y);

}  // namespace zor::platform::sim::painter
