// The painter's typeface: FreeType reads the built-in font once, cairo
// draws its glyphs, HarfBuzz (on its own copy of the same bytes' tables)
// shapes strings into them.

#include "platform/sim/painter/text.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "common/font/font.h"

namespace zor::platform::sim::painter {
namespace {

struct Face {
  FT_Library library = nullptr;
  FT_Face ft = nullptr;
  cairo_font_face_t* cairo = nullptr;
  cairo_font_options_t* options = nullptr;
  hb_font_t* hb = nullptr;
  double units_per_em = 2048;
  double ascent = 0.76;   // of the em
  double descent = 0.24;
};

// Parsed once, kept for the process's life: the built-in font cannot fail
// to load (a broken build stops here, loudly).
const Face& face() {
  static const Face parsed = [] {
    Face f;
    const auto bytes = common::font::dejavu_sans_ttf();
    if (FT_Init_FreeType(&f.library) != 0 ||
        FT_New_Memory_Face(f.library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &f.ft) != 0) {
      std::abort();
    }
    f.cairo = cairo_ft_font_face_create_for_ft_face(f.ft, FT_LOAD_NO_HINTING);
    f.options = cairo_font_options_create();
    cairo_font_options_set_antialias(f.options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(f.options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(f.options, CAIRO_HINT_METRICS_OFF);
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()),
                                     static_cast<unsigned>(bytes.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* hb_face = hb_face_create(blob, 0);
    hb_blob_destroy(blob);
    f.units_per_em = std::max(1u, hb_face_get_upem(hb_face));
    f.hb = hb_font_create(hb_face);
    hb_face_destroy(hb_face);
    hb_font_set_scale(f.hb, static_cast<int>(f.units_per_em), static_cast<int>(f.units_per_em));
    hb_font_make_immutable(f.hb);
    if (f.ft->units_per_EM > 0) {
      f.ascent = static_cast<double>(f.ft->ascender) / f.ft->units_per_EM;
      f.descent = -static_cast<double>(f.ft->descender) / f.ft->units_per_EM;
    }
    return f;
  }();
  return parsed;
}

}  // namespace

ShapedText shape_text(std::u16string_view text, double size, std::size_t limit) {
  ShapedText out;
  const std::size_t length = std::min({text.size(), limit, kShapedUnitLimit});
  out.unit_x.assign(length + 1, 0.0);
  if (length == 0) return out;
  const Face& f = face();
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf16(buffer, reinterpret_cast<const std::uint16_t*>(text.data()), static_cast<int>(length), 0,
                      static_cast<int>(length));
  hb_buffer_guess_segment_properties(buffer);
  hb_buffer_set_cluster_level(buffer, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
  hb_shape(f.hb, buffer, nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
  const double scale = size / f.units_per_em;
  const bool rtl = HB_DIRECTION_IS_BACKWARD(hb_buffer_get_direction(buffer));
  out.glyphs.reserve(count);
  // Where each cluster starts (visual x), to place the units.
  std::vector<double> cluster_x(length + 1, -1.0);
  double x = 0;
  for (unsigned i = 0; i < count; ++i) {
    out.glyphs.push_back(cairo_glyph_t{info[i].codepoint, x + pos[i].x_offset * scale, -pos[i].y_offset * scale});
    const std::size_t cluster = std::min<std::size_t>(info[i].cluster, length);
    const double advance = pos[i].x_advance * scale;
    // A left-to-right cluster begins at its left edge, a right-to-left one
    // at its right edge.
    const double start = rtl ? x + advance : x;
    if (cluster_x[cluster] < 0 || (rtl ? start > cluster_x[cluster] : start < cluster_x[cluster])) {
      cluster_x[cluster] = start;
    }
    x += advance;
  }
  hb_buffer_destroy(buffer);
  out.width = x;
  // Units inside a cluster take the cluster's start; the end is the line's
  // far edge in reading order.
  double last = rtl ? out.width : 0.0;
  for (std::size_t u = 0; u < length; ++u) {
    if (cluster_x[u] >= 0) last = cluster_x[u];
    out.unit_x[u] = last;
  }
  out.unit_x[length] = rtl ? 0.0 : out.width;
  return out;
}

void use_face(cairo_t* cr, double size) {
  const Face& f = face();
  cairo_set_font_face(cr, f.cairo);
  cairo_set_font_size(cr, size);
  cairo_set_font_options(cr, f.options);
}

double face_ascent(double size) { return face().ascent * size; }
double face_descent(double size) { return face().descent * size; }

void draw_shaped(cairo_t* cr, const ShapedText& shaped, double x, double y) {
  if (shaped.glyphs.empty()) return;
  std::vector<cairo_glyph_t> placed(shaped.glyphs);
  for (cairo_glyph_t& g : placed) {
    g.x += x;
    g.y += y;
  }
  cairo_show_glyphs(cr, placed.data(), static_cast<int>(placed.size()));
}

}  // namespace zor::platform::sim::painter
