#include "driver/cursor/render/badge.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>

#include "common/font/font.h"
#include "driver/cursor/render/renderer.h"
#include "driver/cursor/render/utf8.h"

namespace zor::driver::cursor {

// ---- The font ---------------------------------------------------------------------

namespace {
constexpr FT_Int32 kLoadFlags = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;

// Glyphs kept a font; past that the store starts again.
constexpr std::size_t kKeptGlyphs = 2048;
}  // namespace

struct BadgeFont::Face {
  // What FreeType gives for one glyph at one size, kept so that a badge
  // painted again asks FreeType nothing. A member type: a type of the
  // unnamed namespace in a member of this class warns under g++ when the
  // file is compiled in a unity batch (-Wsubobject-linkage).
  struct GlyphImage {
    bool loaded = false;    // FT_Load_Glyph succeeded
    bool rendered = false;  // an outline with points, rendered
    int width = 0;
    int height = 0;
    int left = 0;  // bitmap_left
    int top = 0;   // bitmap_top
    FT_Fixed advance = 0;  // linearHoriAdvance, 16.16
    std::vector<std::uint8_t> coverage;  // gray, rows of `width`; empty without
  };

  std::uint64_t serial = 0;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  mutable std::mutex mutex;
  mutable double size = -1;
  mutable std::map<std::pair<std::uint32_t, double>, GlyphImage> glyphs;
  mutable std::map<double, CapMetrics> caps;

  // Under `mutex`, after `set_size(pixel_size)`.
  const GlyphImage& glyph(std::uint32_t index, double pixel_size) const {
    const auto key = std::pair{index, pixel_size};
    if (const auto found = glyphs.find(key); found != glyphs.end()) return found->second;
    if (glyphs.size() >= kKeptGlyphs) glyphs.clear();
    GlyphImage image;
    if (FT_Load_Glyph(face, index, kLoadFlags) == 0) {
      image.loaded = true;
      FT_GlyphSlot slot = face->glyph;
      image.advance = slot->linearHoriAdvance;
      if (slot->format == FT_GLYPH_FORMAT_OUTLINE && slot->outline.n_points > 0 &&
          FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) == 0) {
        image.rendered = true;
        const FT_Bitmap& bitmap = slot->bitmap;
        image.width = static_cast<int>(bitmap.width);
        image.height = static_cast<int>(bitmap.rows);
        image.left = slot->bitmap_left;
        image.top = slot->bitmap_top;
        if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY && bitmap.width != 0 && bitmap.rows != 0) {
          image.coverage.resize(static_cast<std::size_t>(image.width) * image.height);
          for (int y = 0; y < image.height; ++y) {
            const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
            std::copy(row, row + image.width, image.coverage.begin() + static_cast<std::ptrdiff_t>(y) * image.width);
          }
        }
      }
    }
    return glyphs.emplace(key, std::move(image)).first->second;
  }

  ~Face() {
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
  }

  // Under `mutex`.
  bool set_size(double pixel_size) const {
    if (pixel_size == size) return true;
    if (!std::isfinite(pixel_size) || pixel_size <= 0 || pixel_size > 4096) return false;
    if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(pixel_size * 64)), 72, 72) != 0) return false;
    size = pixel_size;
    return true;
  }

  // Under `mutex`, after `set_size`.
  double ascent_px(double pixel_size) const {
    if (face->ascender <= 0 || face->units_per_EM == 0) return 0.8 * pixel_size;
    return face->ascender * pixel_size / face->units_per_EM;
  }
};

BadgeFont::BadgeFont(std::unique_ptr<Face> face) : face_(std::move(face)) {}
BadgeFont::~BadgeFont() = default;

std::unique_ptr<BadgeFont> BadgeFont::parse(std::span<const unsigned char> bytes) {
  if (bytes.empty() || bytes.size() > (1u << 30)) return nullptr;
  auto face = std::make_unique<Face>();
  if (FT_Init_FreeType(&face->library) != 0) {
    face->library = nullptr;
    return nullptr;
  }
  if (FT_New_Memory_Face(face->library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face->face) != 0) {
    face->face = nullptr;
    return nullptr;
  }
  if (!FT_IS_SCALABLE(face->face)) return nullptr;
  static std::atomic<std::uint64_t> serials{0};
  face->serial = serials.fetch_add(1, std::memory_order_relaxed) + 1;
  return std::unique_ptr<BadgeFont>(new BadgeFont(std::move(face)));
}

LaidOutLine BadgeFont::layout(std::string_view text, double pixel_size) const {
  LaidOutLine line;
  std::lock_guard lock(face_->mutex);
  if (!face_->set_size(pixel_size)) return line;
  FT_Face face = face_->face;
  const double ascent = face_->ascent_px(pixel_size);
  double pen = 0;
  bool any = false;
  for (std::size_t at = 0; at < text.size();) {
    const char32_t cp = next_utf8_code_point(text, at);
    const FT_UInt index = FT_Get_Char_Index(face, cp);
    const Face::GlyphImage& image = face_->glyph(index, pixel_size);
    if (!image.loaded) continue;
    LaidOutGlyph glyph;
    glyph.index = index;
    if (image.rendered) {
      glyph.width = image.width;
      glyph.height = image.height;
      glyph.x = pen + image.left;
      glyph.y = ascent - image.top;
    } else {
      glyph.x = pen;
      glyph.y = ascent;
    }
    pen += static_cast<double>(image.advance) / 65536.0;
    if (glyph.width > 0 && glyph.height > 0) {
      if (!any) {
        line.ink_left = glyph.x;
        line.ink_right = glyph.x + glyph.width;
        line.ink_top = glyph.y;
        line.ink_bottom = glyph.y + glyph.height;
        any = true;
      } else {
        line.ink_left = std::min(line.ink_left, glyph.x);
        line.ink_right = std::max(line.ink_right, glyph.x + glyph.width);
        line.ink_top = std::min(line.ink_top, glyph.y);
        line.ink_bottom = std::max(line.ink_bottom, glyph.y + glyph.height);
      }
    }
    line.glyphs.push_back(glyph);
  }
  return line;
}

std::uint64_t BadgeFont::serial() const { return face_->serial; }

double BadgeFont::ascent(double pixel_size) const {
  std::lock_guard lock(face_->mutex);
  return face_->ascent_px(pixel_size);
}

BadgeFont::CapMetrics BadgeFont::cap_metrics(double pixel_size) const {
  std::lock_guard lock(face_->mutex);
  CapMetrics metrics;
  if (!face_->set_size(pixel_size)) return metrics;
  if (const auto found = face_->caps.find(pixel_size); found != face_->caps.end()) return found->second;
  FT_Face face = face_->face;
  if (FT_Load_Glyph(face, FT_Get_Char_Index(face, 'H'), kLoadFlags) != 0) return metrics;
  metrics.height = face->glyph->metrics.height / 64.0;
  metrics.bottom = (face->glyph->metrics.horiBearingY - face->glyph->metrics.height) / 64.0;
  if (face_->caps.size() >= kKeptGlyphs) face_->caps.clear();
  face_->caps.emplace(pixel_size, metrics);
  return metrics;
}

std::vector<std::uint8_t> BadgeFont::coverage(std::uint32_t glyph_index, double pixel_size, int& width,
                                              int& height) const {
  width = 0;
  height = 0;
  std::lock_guard lock(face_->mutex);
  if (!face_->set_size(pixel_size)) return {};
  const Face::GlyphImage& image = face_->glyph(glyph_index, pixel_size);
  if (image.coverage.empty()) return {};
  width = image.width;
  height = image.height;
  return image.coverage;
}

const BadgeFont* builtin_badge_font() {
  // Never released: the overlay may still paint while the process exits.
  static const BadgeFont* const font = BadgeFont::parse(common::font::dejavu_sans_ttf()).release();
  return font;
}

bool has_lowercase(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (u_hasBinaryProperty(static_cast<UChar32>(next_utf8_code_point(text, at)), UCHAR_LOWERCASE)) return true;
  }
  return false;
}

// ---- Layout -----------------------------------------------------------------------

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

double clamp01(double v) {
  if (!(v > 0)) return 0;
  return std::min(v, 1.0);
}

bool finite_rect(const BadgeRect& r) {
  return std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1);
}

// The code points' byte offsets of `text`.
std::vector<std::size_t> character_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < text.size();) {
    starts.push_back(at);
    next_utf8_code_point(text, at);
  }
  return starts;
}

}  // namespace

std::optional<BadgeLayout> layout_cursor_badge(const CursorBadgeFrame& frame, const BadgeFont& font) {
  const double l = std::isfinite(frame.scale) ? std::max<double>(frame.scale, 1) : 1;
  BadgeLayout layout;
  layout.scale = l;
  layout.text_opacity = clamp01(frame.text_opacity);
  layout.chip_opacity = clamp01(frame.chip_opacity);
  // The frame's opacities are 32-bit: compared at that precision, 0.001
  // shows nothing.
  const bool text_shown = frame.text.has_value() && static_cast<float>(layout.text_opacity) > 0.001F;
  const bool chips_shown = static_cast<float>(layout.chip_opacity) > 0.001F;
  const bool accent_shown = chips_shown && frame.accent_chip <= 1;
  const bool plain_shown = chips_shown && frame.plain_chip <= 3;
  if (!text_shown && !accent_shown && !plain_shown) return std::nullopt;

  const int chips = (accent_shown ? 1 : 0) + (plain_shown ? 1 : 0);
  const double chip_area = chips == 0 ? 0 : chips == 1 ? 18 * l : 40 * l;
  const double gap = text_shown && chips > 0 ? 7 * l : 0;
  const double overhead = 20 * l + chip_area + gap;
  const double f = 11.5 * l;
  const double available = std::max(188 * l - overhead, 0.0);

  LaidOutLine line;
  if (text_shown) {
    std::string text(*frame.text);
    line = font.layout(text, f);
    if (line.width() > available) {
      std::vector<std::size_t> starts = character_starts(text);
      std::string base = text;
      if (!starts.empty() && std::string_view(base).substr(starts.back()) == kEllipsis) {
        base.resize(starts.back());
        starts.pop_back();
      }
      for (;;) {
        if (starts.empty()) {
          text = std::string(kEllipsis);
          line = font.layout(text, f);
          break;
        }
        base.resize(starts.back());
        starts.pop_back();
        text = base + std::string(kEllipsis);
        line = font.layout(text, f);
        if (line.width() <= available) break;
      }
    }
    layout.label = std::move(text);
  }
  const double text_width = text_shown ? line.width() : 0;

  const double w = text_shown ? std::max(55 * l, std::min(overhead + text_width, 188 * l)) : overhead;
  const double h = 28 * l;
  double x = frame.x - w / 2;
  double y = frame.y + 25 * l;
  if (frame.surface) {
    const double margin = 2 * l;
    x = std::clamp(x, margin, std::max<double>(frame.surface->width - w - margin, margin));
    y = std::clamp(y, margin, std::max<double>(frame.surface->height - h - margin, margin));
  }
  layout.pill = {x, y, x + w, y + h};
  if (!finite_rect(layout.pill)) return std::nullopt;

  const double content_x = x + std::max((w - (chip_area + gap + text_width)) / 2, 10 * l);
  layout.text_x = content_x - (text_shown ? line.ink_left : 0);
  if (text_shown) {
    double top = 0;
    if (has_lowercase(layout.label)) {
      const BadgeFont::CapMetrics cap = font.cap_metrics(f);
      top = y + h / 2 + (cap.height + cap.bottom) / 2 - font.ascent(f);
    } else {
      top = y + (h - line.ink_height()) / 2 - line.ink_top;
    }
    layout.text_y = std::round(top);
  }

  const double chip_top = y + 5 * l;
  const double accent_x = text_shown ? content_x + text_width + gap : content_x;
  if (accent_shown) {
    layout.accent_chip = {{accent_x, chip_top, accent_x + 18 * l, chip_top + 18 * l}, frame.accent_chip,
                          BadgeChipSlot::Fill::accent};
    if (!finite_rect(layout.accent_chip.rect)) layout.accent_chip.fill = BadgeChipSlot::Fill::absent;
  }
  if (plain_shown) {
    const double plain_x = accent_shown ? accent_x + 22 * l : accent_x;
    layout.plain_chip = {{plain_x, chip_top, plain_x + 18 * l, chip_top + 18 * l},
                         static_cast<std::uint8_t>(frame.plain_chip + 2), BadgeChipSlot::Fill::plain};
    if (!finite_rect(layout.plain_chip.rect)) layout.plain_chip.fill = BadgeChipSlot::Fill::absent;
  }
  layout.radius = h / 2;
  layout.alpha = std::max(layout.text_opacity, layout.chip_opacity);
  return layout;
}

// ---- Painting ---------------------------------------------------------------------

namespace {

// An alpha given on the 0..255 scale, truncated.
double truncated255(double v) {
  if (!(v > 0)) return 0;
  return std::trunc(std::min(v, 255.0)) / 255;
}

// An alpha given on the 0..255 scale, rounded.
double rounded255(double v) {
  if (!(v > 0)) return 0;
  return std::round(std::min(v, 255.0)) / 255;
}

std::uint8_t channel_of(double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); }

CanvasColour white_at(double alpha) { return {1, 1, 1, alpha}; }

}  // namespace

void fill_soft_shadow(CursorCanvas& canvas, const BadgeRect& rect, double radius, double step, Rgba colour,
                      double strength, double drop) {
  for (int n = 8; n >= 1; --n) {
    const double s = n * step;
    const int o = 8 - n;
    const double x0 = rect.x0 - s;
    const double y0 = rect.y0 - 0.55 * s + drop * step;
    const double x1 = x0 + (rect.x1 - rect.x0) + 2 * s;
    const double y1 = y0 + (rect.y1 - rect.y0) + 1.1 * s;
    const auto path = rounded_rect_path(x0, y0, x1, y1, radius + s);
    if (!path) continue;
    canvas.fill(*path, Paint::solid(colour_at(colour, rounded255((0.085 * o + 0.35) * strength))));
  }
}

void stroke_chip_path(CursorCanvas& canvas, const CanvasPath& path, double width, double alpha) {
  canvas.stroke(path, width, LineCap::round, LineJoin::round,
                Paint::solid(white_at(std::round(std::min(std::max(alpha, 0.0), 1.0) * 238) / 255)));
}

void draw_badge_chip(CursorCanvas& canvas, const BadgeChipSlot& slot, Rgba accent, double x) {
  if (slot.fill == BadgeChipSlot::Fill::absent || !(x > 0)) return;
  const double u = std::max((slot.rect.x1 - slot.rect.x0) / 18, 0.5);
  const bool accent_fill = slot.fill == BadgeChipSlot::Fill::accent;
  if (const auto tile = rounded_rect_path(slot.rect.x0, slot.rect.y0, slot.rect.x1, slot.rect.y1, 5 * u)) {
    canvas.fill(*tile, Paint::solid(accent_fill ? colour_at(accent, rounded255(220 * x)) : white_at(rounded255(22 * x))));
    const double edge = std::round(std::min((accent_fill ? 0.72 : 0.42) * x, 1.0) * 238) / 255;
    canvas.stroke(*tile, u, LineCap::round, LineJoin::round, Paint::solid(white_at(edge)));
  }
  const double bx = slot.rect.x0;
  const double by = slot.rect.y0;
  const auto px = [&](double a) { return bx + a * u; };
  const auto py = [&](double b) { return by + b * u; };
  const double w = 1.35 * u;
  const auto polyline = [&](std::initializer_list<std::pair<double, double>> points, bool closed = false) {
    CanvasPath path;
    bool first = true;
    for (const auto& [a, b] : points) {
      if (first) {
        path.move_to(px(a), py(b));
        first = false;
      } else {
        path.line_to(px(a), py(b));
      }
    }
    if (closed) path.close();
    return path;
  };
  const auto rounded = [&](double a0, double b0, double a1, double b1, double r) {
    return rounded_rect_path(px(a0), py(b0), px(a1), py(b1), r * u);
  };
  switch (slot.kind) {
    case 0:
      if (const auto back = rounded(4, 4, 11, 11, 1.8)) stroke_chip_path(canvas, *back, w, 0.58 * x);
      if (const auto front = rounded(6.4, 6.4, 13.4, 13.4, 1.8)) stroke_chip_path(canvas, *front, w, x);
      break;
    case 1:
      if (const auto box = rounded(4, 5, 14, 14, 1.8)) stroke_chip_path(canvas, *box, w, x);
      stroke_chip_path(canvas, polyline({{5, 7.6}, {13, 7.6}}), w, x);
      break;
    case 2: {
      stroke_chip_path(canvas, polyline({{9, 5}, {9, 9}, {5, 13}}), w, x);
      stroke_chip_path(canvas, polyline({{9, 9}, {13, 13}}), w, x);
      for (const auto& [a, b] : {std::pair{9.0, 5.0}, std::pair{5.0, 13.0}, std::pair{13.0, 13.0}}) {
        CanvasPath disc;
        disc.circle(px(a), py(b), 1.35 * u);
        canvas.fill(disc, Paint::solid(white_at(rounded255(245 * x))));
      }
      break;
    }
    case 3:
      stroke_chip_path(canvas, polyline({{4, 7}, {4, 4}, {7, 4}}), w, x);
      stroke_chip_path(canvas, polyline({{11, 4}, {14, 4}, {14, 7}}), w, x);
      stroke_chip_path(canvas, polyline({{14, 11}, {14, 14}, {11, 14}}), w, x);
      stroke_chip_path(canvas, polyline({{7, 14}, {4, 14}, {4, 11}}), w, x);
      break;
    case 4: {
      CanvasPath ring;
      ring.circle(px(9), py(9), 5 * u);
      stroke_chip_path(canvas, ring, w, x);
      stroke_chip_path(canvas, polyline({{4, 9}, {14, 9}}), 0.9 * w, x);
      stroke_chip_path(canvas, polyline({{9, 4}, {7, 9}, {9, 14}, {11, 9}}, true), 0.85 * w, x);
      break;
    }
    case 5:
      if (const auto screen = rounded(4, 4, 14, 11.6, 1.3)) stroke_chip_path(canvas, *screen, w, x);
      stroke_chip_path(canvas, polyline({{9, 11.6}, {9, 14}, {6, 14}, {12, 14}}), w, x);
      break;
    default:
      break;
  }
}

namespace {

// Every layer of the badge, painted into `canvas`.
void paint_badge_layers(CursorCanvas& canvas, const BadgeLayout& layout, double cursor_opacity, Rgba accent,
                        const BadgeFont& font) {
  const double a = clamp01(layout.alpha * cursor_opacity);
  if (!(a > 0)) return;
  const double l = layout.scale;
  const BadgeRect& pill = layout.pill;
  fill_soft_shadow(canvas, pill, layout.radius, l, Rgba{0, 0, 0, 255}, 8 * a, 2);
  fill_soft_shadow(canvas, pill, layout.radius, l, accent, 10 * a, 0);

  const auto path = rounded_rect_path(pill.x0, pill.y0, pill.x1, pill.y1, layout.radius);
  if (path) {
    const auto stop = [&](double k_r, double k_g, double k_b, double weight, double alpha255) {
      return CanvasColour{channel(channel_of(weight * accent.r + k_r)), channel(channel_of(weight * accent.g + k_g)),
                          channel(channel_of(weight * accent.b + k_b)), truncated255(alpha255 * a)};
    };
    Paint gradient;
    gradient.kind = Paint::Kind::linear;
    gradient.x0 = pill.x0;
    gradient.y0 = pill.y0;
    gradient.x1 = pill.x1;
    gradient.y1 = pill.y1;
    gradient.stops[0] = {0, stop(31.96, 51.34, 60.52, 0.66, 236)};
    gradient.stops[1] = {0.46, stop(20.64, 44.16, 57.12, 0.52, 239)};
    gradient.stops[2] = {1, stop(9.62, 19.98, 28.12, 0.26, 245)};
    gradient.stop_count = 3;
    const double diagonal = std::hypot(pill.x1 - pill.x0, pill.y1 - pill.y0);
    if (!(diagonal > std::ldexp(1.0, -15)) || !canvas.fill(*path, gradient)) {
      canvas.fill(*path, Paint::solid({18 / 255.0, 22 / 255.0, 28 / 255.0, truncated255(242 * a)}));
    }
    const CanvasColour border{channel(channel_of(0.55 * accent.r + 114.75)), channel(channel_of(0.55 * accent.g + 114.75)),
                              channel(channel_of(0.55 * accent.b + 114.75)), truncated255(190 * a)};
    canvas.stroke(*path, l, LineCap::butt, LineJoin::miter, Paint::solid(border));
  }

  if (!layout.label.empty()) {
    const double at = clamp01(layout.text_opacity * cursor_opacity);
    const double f = 11.5 * l;
    const LaidOutLine line = font.layout(layout.label, f);
    for (const LaidOutGlyph& glyph : line.glyphs) {
      if (glyph.width <= 0 || glyph.height <= 0) continue;
      int w = 0;
      int h = 0;
      std::vector<std::uint8_t> image = font.coverage(glyph.index, f, w, h);
      if (image.empty()) continue;
      for (std::uint8_t& v : image) {
        const double c = std::trunc(std::clamp(std::abs(v / 255.0) * 255.9, 0.0, 255.0));
        v = static_cast<std::uint8_t>(std::trunc(std::clamp(c * at, 0.0, 255.0)));
      }
      const double gx = std::round(glyph.x + layout.text_x);
      const double gy = std::round(glyph.y + layout.text_y);
      if (!std::isfinite(gx) || !std::isfinite(gy) || std::abs(gx) > 1e9 || std::abs(gy) > 1e9) continue;
      canvas.blend_white_alpha(image.data(), w, h, w, static_cast<int>(gx), static_cast<int>(gy));
    }
  }

  const double ca = clamp01(cursor_opacity * layout.chip_opacity);
  draw_badge_chip(canvas, layout.accent_chip, accent, ca);
  draw_badge_chip(canvas, layout.plain_chip, accent, ca);
}

// The badge's layers painted once into a picture of their own and copied
// into each frame that paints the same badge again, which a cursor at rest
// does frame after frame. The copy is taken only when the canvas's area
// holds everything the layers reach (as the renderer's draw bounds do) and
// no pixel is held both by the frame and by the picture: painting
// source-over onto transparent pixels gives exactly the picture's pixels,
// and where the picture is transparent every layer painted nothing, so the
// frame's pixel stays. Where the area cuts a layer (a badge at the
// buffer's edge), cairo's rounding differs from the uncut picture's, and
// over pixels the frame already holds (the body's glow reaching into the
// shadow) it differs too: there the layers are painted into the frame as
// before.
//
// A badge is put in the picture the second time it is painted unchanged: a
// moving badge, new every frame, is painted straight into the frame.
struct BadgeLayerKey {
  std::string label;
  double text_x = 0;
  double text_y = 0;
  BadgeRect pill;
  BadgeRect accent_rect;
  BadgeRect plain_rect;
  std::uint8_t accent_kind = 0;
  std::uint8_t plain_kind = 0;
  BadgeChipSlot::Fill accent_fill = BadgeChipSlot::Fill::absent;
  BadgeChipSlot::Fill plain_fill = BadgeChipSlot::Fill::absent;
  double radius = 0;
  double alpha = 0;
  double text_opacity = 0;
  double chip_opacity = 0;
  double scale = 1;
  double cursor_opacity = 0;
  Rgba accent;
  std::uint64_t font = 0;  // its serial

  static BadgeLayerKey of(const BadgeLayout& layout, double cursor_opacity, Rgba accent, const BadgeFont& font) {
    return {layout.label,
            layout.text_x,
            layout.text_y,
            layout.pill,
            layout.accent_chip.rect,
            layout.plain_chip.rect,
            layout.accent_chip.kind,
            layout.plain_chip.kind,
            layout.accent_chip.fill,
            layout.plain_chip.fill,
            layout.radius,
            layout.alpha,
            layout.text_opacity,
            layout.chip_opacity,
            layout.scale,
            cursor_opacity,
            accent,
            font.serial()};
  }

  // Exact: a NaN anywhere never matches, and such a badge is painted
  // straight into the frame.
  bool same(const BadgeLayerKey& o) const {
    const auto rect = [](const BadgeRect& a, const BadgeRect& b) {
      return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
    };
    return font == o.font && label == o.label && text_x == o.text_x && text_y == o.text_y && rect(pill, o.pill) &&
           rect(accent_rect, o.accent_rect) && rect(plain_rect, o.plain_rect) && accent_kind == o.accent_kind &&
           plain_kind == o.plain_kind && accent_fill == o.accent_fill && plain_fill == o.plain_fill &&
           radius == o.radius && alpha == o.alpha && text_opacity == o.text_opacity &&
           chip_opacity == o.chip_opacity && scale == o.scale && cursor_opacity == o.cursor_opacity &&
           accent == o.accent;
  }
};

struct BadgeLayer {
  BadgeLayerKey key;
  bool painted = false;  // seen once only: no picture yet
  // The picture's box in painted coordinates, x1 and y1 excluded: the
  // box of what the layers reach (`ink_*`) with a margin.
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
  int ink_x0 = 0;
  int ink_y0 = 0;
  int ink_x1 = 0;
  int ink_y1 = 0;
  std::vector<std::uint32_t> pixels;
  std::uint64_t used = 0;
};

// A few badges a thread (one for each cursor an overlay paints).
constexpr std::size_t kBadgeLayers = 4;
// Larger pictures are not kept.
constexpr long long kBadgeLayerMaxPixels = 1 << 20;

struct BadgeLayers {
  std::array<BadgeLayer, kBadgeLayers> layers;
  std::uint64_t clock = 0;
};

BadgeLayers& badge_layers() {
  thread_local BadgeLayers layers;
  return layers;
}

// The box every layer reaches: the outer shadow layers (8 steps out, 4.4
// up, 6.4 down with the dark one's drop, as the draw bounds take them), the
// chips with their edges, the glyph images; widened to whole pixels. The
// picture has a margin of 2 around it. False when it is not finite or too
// large to keep.
bool badge_layer_box(const BadgeLayout& layout, const BadgeFont& font, BadgeLayer& layer) {
  const double l = layout.scale;
  const BadgeRect& p = layout.pill;
  double x0 = p.x0 - 8 * l;
  double y0 = p.y0 - 4.4 * l;
  double x1 = p.x1 + 8 * l;
  double y1 = p.y1 + 6.4 * l;
  const auto add = [&](double ax0, double ay0, double ax1, double ay1) {
    x0 = std::min(x0, ax0);
    y0 = std::min(y0, ay0);
    x1 = std::max(x1, ax1);
    y1 = std::max(y1, ay1);
  };
  for (const BadgeChipSlot* slot : {&layout.accent_chip, &layout.plain_chip}) {
    if (slot->fill == BadgeChipSlot::Fill::absent) continue;
    const double u = std::max((slot->rect.x1 - slot->rect.x0) / 18, 0.5);
    add(slot->rect.x0 - 2 * u, slot->rect.y0 - 2 * u, slot->rect.x1 + 2 * u, slot->rect.y1 + 2 * u);
  }
  if (!layout.label.empty()) {
    const LaidOutLine line = font.layout(layout.label, 11.5 * l);
    for (const LaidOutGlyph& glyph : line.glyphs) {
      if (glyph.width <= 0 || glyph.height <= 0) continue;
      const double gx = std::round(glyph.x + layout.text_x);
      const double gy = std::round(glyph.y + layout.text_y);
      add(gx, gy, gx + glyph.width, gy + glyph.height);
    }
  }
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return false;
  if (std::abs(x0) > 1e9 || std::abs(y0) > 1e9 || std::abs(x1) > 1e9 || std::abs(y1) > 1e9) return false;
  layer.ink_x0 = static_cast<int>(std::floor(x0));
  layer.ink_y0 = static_cast<int>(std::floor(y0));
  layer.ink_x1 = static_cast<int>(std::ceil(x1));
  layer.ink_y1 = static_cast<int>(std::ceil(y1));
  layer.x0 = layer.ink_x0 - 2;
  layer.y0 = layer.ink_y0 - 2;
  layer.x1 = layer.ink_x1 + 2;
  layer.y1 = layer.ink_y1 + 2;
  const long long pixels = static_cast<long long>(layer.x1 - layer.x0) * (layer.y1 - layer.y0);
  return pixels > 0 && pixels <= kBadgeLayerMaxPixels;
}

// Paints the layers into the layer's own picture; false when that fails.
bool paint_badge_picture(BadgeLayer& layer, const BadgeLayout& layout, double cursor_opacity, Rgba accent,
                         const BadgeFont& font) {
  if (!badge_layer_box(layout, font, layer)) return false;
  const int w = layer.x1 - layer.x0;
  const int h = layer.y1 - layer.y0;
  layer.pixels.assign(static_cast<std::size_t>(w) * h, 0u);
  CursorCanvas picture(CursorFrameBuffer{layer.pixels.data(), w, h, w * 4}, std::nullopt, layer.x0, layer.y0);
  if (!picture.usable()) return false;
  paint_badge_layers(picture, layout, cursor_opacity, accent, font);
  return true;
}

// The layer's picture into the canvas when the canvas's area holds all
// the layers reach and the canvas is transparent wherever the picture is
// not; false, copying nothing, otherwise.
bool copy_badge_picture(CursorCanvas& canvas, const BadgeLayer& layer) {
  const CursorFrameBuffer& buffer = canvas.buffer();
  const CanvasArea& area = canvas.area();
  const long long ox = canvas.origin_x();
  const long long oy = canvas.origin_y();
  if (layer.ink_x0 - ox < area.x0 || layer.ink_x1 - ox > area.x1 || layer.ink_y0 - oy < area.y0 ||
      layer.ink_y1 - oy > area.y1) {
    return false;
  }
  // The picture's box in the buffer's pixels, within the canvas's area.
  const long long bx0 = static_cast<long long>(layer.x0) - ox;
  const long long by0 = static_cast<long long>(layer.y0) - oy;
  const int x0 = static_cast<int>(std::clamp<long long>(bx0, area.x0, area.x1));
  const int x1 = static_cast<int>(std::clamp<long long>(bx0 + (layer.x1 - layer.x0), area.x0, area.x1));
  const int y0 = static_cast<int>(std::clamp<long long>(by0, area.y0, area.y1));
  const int y1 = static_cast<int>(std::clamp<long long>(by0 + (layer.y1 - layer.y0), area.y0, area.y1));
  canvas.flush();
  const auto row_of = [&](int y) {
    return reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(buffer.pixels) +
                                            static_cast<std::size_t>(y) * buffer.stride);
  };
  // Every layer leaves a pixel where the picture is transparent as it
  // was (source-over of nothing); where the frame is transparent the
  // layers give the picture's pixel. Only a pixel both hold needs the
  // layers painted over it in turn.
  const int picture_width = layer.x1 - layer.x0;
  const auto source_row = [&](int y) {
    return layer.pixels.data() + static_cast<std::size_t>(y - by0) * picture_width - bx0;
  };
  bool cleared = true;
  for (int y = y0; y < y1 && cleared; ++y) {
    const std::uint32_t* row = row_of(y);
    cleared = std::none_of(row + x0, row + x1, [](std::uint32_t p) { return p != 0; });
  }
  if (cleared) {
    for (int y = y0; y < y1; ++y) std::copy(source_row(y) + x0, source_row(y) + x1, row_of(y) + x0);
    canvas.mark_dirty();
    return true;
  }
  for (int y = y0; y < y1; ++y) {
    const std::uint32_t* row = row_of(y);
    const std::uint32_t* src = source_row(y);
    for (int x = x0; x < x1; ++x) {
      if (row[x] != 0 && src[x] != 0) return false;
    }
  }
  for (int y = y0; y < y1; ++y) {
    std::uint32_t* row = row_of(y);
    const std::uint32_t* src = source_row(y);
    for (int x = x0; x < x1; ++x) row[x] |= src[x];
  }
  canvas.mark_dirty();
  return true;
}

}  // namespace

void paint_badge_layout(CursorCanvas& canvas, const BadgeLayout& layout, double cursor_opacity, Rgba accent,
                        const BadgeFont& font) {
  if (!(clamp01(layout.alpha * cursor_opacity) > 0)) return;
  BadgeLayers& cache = badge_layers();
  BadgeLayerKey key = BadgeLayerKey::of(layout, cursor_opacity, accent, font);
  ++cache.clock;
  BadgeLayer* found = nullptr;
  for (BadgeLayer& layer : cache.layers) {
    if (layer.used != 0 && layer.key.same(key)) {
      found = &layer;
      break;
    }
  }
  if (found == nullptr) {
    // Seen for the first time: noted in the least recently used slot and
    // painted straight into the frame.
    BadgeLayer* slot = &cache.layers[0];
    for (BadgeLayer& layer : cache.layers) {
      if (layer.used < slot->used) slot = &layer;
    }
    slot->key = std::move(key);
    slot->painted = false;
    slot->pixels.clear();
    slot->used = cache.clock;
    paint_badge_layers(canvas, layout, cursor_opacity, accent, font);
    return;
  }
  found->used = cache.clock;
  if (!found->painted) {
    found->painted = paint_badge_picture(*found, layout, cursor_opacity, accent, font);
    if (!found->painted) {
      found->pixels.clear();
      found->pixels.shrink_to_fit();
      paint_badge_layers(canvas, layout, cursor_opacity, accent, font);
      return;
    }
  }
  if (!copy_badge_picture(canvas, *found)) paint_badge_layers(canvas, layout, cursor_opacity, accent, font);
}

void paint_cursor_badge(CursorCanvas& canvas, const CursorRenderState& state, double origin_x, double origin_y,
                        Rgba accent, const BadgeFont* font) {
  if (font == nullptr) return;
  const CursorFrameBuffer& buffer = canvas.buffer();
  const CursorBadgeFrame frame =
      badge_frame_state(state, static_cast<float>(state.position.x - origin_x),
                        static_cast<float>(state.position.y - origin_y),
                        BadgeSurfaceSize{static_cast<float>(buffer.width), static_cast<float>(buffer.height)});
  const auto layout = layout_cursor_badge(frame, *font);
  if (!layout) return;
  paint_badge_layout(canvas, *layout, state.opacity, accent, *font);
}

}  // namespace zor::driver::cursor
