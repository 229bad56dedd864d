#include "driver/cursor/render/canvas.h"

#include <cairo.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace zor::driver::cursor {

// ---- Paths ------------------------------------------------------------------------

void CanvasPath::move_to(double x, double y) {
  ops_.push_back(Op::move);
  coords_.insert(coords_.end(), {x, y});
}

void CanvasPath::line_to(double x, double y) {
  ops_.push_back(Op::line);
  coords_.insert(coords_.end(), {x, y});
}

void CanvasPath::curve_to(double x1, double y1, double x2, double y2, double x3, double y3) {
  ops_.push_back(Op::curve);
  coords_.insert(coords_.end(), {x1, y1, x2, y2, x3, y3});
}

void CanvasPath::close() { ops_.push_back(Op::close); }

void CanvasPath::circle(double cx, double cy, double r) { ellipse(cx, cy, r, r); }

void CanvasPath::ellipse(double cx, double cy, double rx, double ry) {
  const double kx = kQuarterArc * rx;
  const double ky = kQuarterArc * ry;
  move_to(cx + rx, cy);
  curve_to(cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry);
  curve_to(cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy);
  curve_to(cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry);
  curve_to(cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy);
  close();
}

bool CanvasPath::finite() const {
  return std::all_of(coords_.begin(), coords_.end(), [](double v) { return std::isfinite(v); });
}

// ---- Maps and alphas --------------------------------------------------------------

Affine Affine::rotate(double radians) {
  const double c = std::cos(radians);
  const double s = std::sin(radians);
  return {c, s, -s, c, 0, 0};
}

Affine Affine::then(const Affine& n) const {
  return {n.xx * xx + n.xy * yx,        n.yx * xx + n.yy * yx,        n.xx * xy + n.xy * yy,
          n.yx * xy + n.yy * yy,        n.xx * x0 + n.xy * y0 + n.x0, n.yx * x0 + n.yy * y0 + n.y0};
}

bool Affine::usable() const {
  const double det = xx * yy - xy * yx;
  return std::isfinite(xx) && std::isfinite(yx) && std::isfinite(xy) && std::isfinite(yy) && std::isfinite(x0) &&
         std::isfinite(y0) && std::isfinite(det) && det != 0;
}

double alpha_rounded(double a) {
  if (!(a > 0)) return 0;  // NaN too
  return std::round(std::min(a, 1.0) * 255) / 255;
}

double alpha_truncated(double a) {
  if (!(a > 0)) return 0;
  return std::trunc(std::min(a * 255, 255.0)) / 255;
}

// ---- The canvas -------------------------------------------------------------------

CursorCanvas::CursorCanvas(const CursorFrameBuffer& buffer, std::optional<CanvasArea> area)
    : CursorCanvas(buffer, area, 0, 0) {}

CursorCanvas::CursorCanvas(const CursorFrameBuffer& buffer, std::optional<CanvasArea> area, int origin_x,
                           int origin_y)
    : buffer_(buffer), origin_x_(origin_x), origin_y_(origin_y) {
  if (buffer.pixels == nullptr || buffer.width <= 0 || buffer.height <= 0 || buffer.stride < buffer.width * 4 ||
      buffer.stride % 4 != 0) {
    return;
  }
  CanvasArea a = area.value_or(CanvasArea{0, 0, buffer.width, buffer.height});
  a.x0 = std::clamp(a.x0, 0, buffer.width);
  a.x1 = std::clamp(a.x1, a.x0, buffer.width);
  a.y0 = std::clamp(a.y0, 0, buffer.height);
  a.y1 = std::clamp(a.y1, a.y0, buffer.height);
  area_ = a;
  if (a.x1 <= a.x0 || a.y1 <= a.y0) return;
  auto* origin = reinterpret_cast<unsigned char*>(buffer.pixels) + static_cast<std::size_t>(a.y0) * buffer.stride +
                 static_cast<std::size_t>(a.x0) * 4;
  surface_ = cairo_image_surface_create_for_data(origin, CAIRO_FORMAT_ARGB32, a.x1 - a.x0, a.y1 - a.y0,
                                                 buffer.stride);
  if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface_);
    surface_ = nullptr;
    return;
  }
  cairo_surface_set_device_offset(surface_, -static_cast<double>(a.x0) - origin_x,
                                  -static_cast<double>(a.y0) - origin_y);
  recover();
}

CursorCanvas::~CursorCanvas() {
  if (cr_ != nullptr) cairo_destroy(cr_);
  if (surface_ != nullptr) {
    cairo_surface_flush(surface_);
    cairo_surface_destroy(surface_);
  }
}

void CursorCanvas::recover() {
  if (cr_ != nullptr) cairo_destroy(cr_);
  cr_ = nullptr;
  if (surface_ == nullptr) return;
  cr_ = cairo_create(surface_);
  if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) {
    cairo_destroy(cr_);
    cr_ = nullptr;
    return;
  }
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_DEFAULT);
  cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
  cairo_set_miter_limit(cr_, 4);
  cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
}

namespace {

bool paint_usable(const Paint& paint) {
  const auto finite = [](double v) { return std::isfinite(v); };
  const auto colour_ok = [&](const CanvasColour& c) { return finite(c.r) && finite(c.g) && finite(c.b) && finite(c.a); };
  switch (paint.kind) {
    case Paint::Kind::solid:
      return colour_ok(paint.colour);
    case Paint::Kind::linear: {
      const double dx = paint.x1 - paint.x0;
      const double dy = paint.y1 - paint.y0;
      if (!finite(paint.x0) || !finite(paint.y0) || !finite(dx) || !finite(dy) || (dx == 0 && dy == 0)) return false;
      break;
    }
    case Paint::Kind::radial:
      if (!finite(paint.x0) || !finite(paint.y0) || !finite(paint.radius) || !(paint.radius > 0)) return false;
      break;
  }
  if (paint.stop_count == 0 || paint.stop_count > paint.stops.size()) return false;
  for (std::size_t i = 0; i < paint.stop_count; ++i) {
    if (!finite(paint.stops[i].offset) || !colour_ok(paint.stops[i].colour)) return false;
  }
  return true;
}

}  // namespace

bool CursorCanvas::begin(const CanvasPath& path, const Paint& paint, const Affine& map) {
  if (cr_ == nullptr || path.empty() || !path.finite() || !map.usable() || !paint_usable(paint)) return false;
  cairo_new_path(cr_);
  cairo_matrix_t matrix{map.xx, map.yx, map.xy, map.yy, map.x0, map.y0};
  cairo_set_matrix(cr_, &matrix);
  const auto& c = path.coords();
  std::size_t at = 0;
  for (const CanvasPath::Op op : path.ops()) {
    switch (op) {
      case CanvasPath::Op::move:
        cairo_move_to(cr_, c[at], c[at + 1]);
        at += 2;
        break;
      case CanvasPath::Op::line:
        cairo_line_to(cr_, c[at], c[at + 1]);
        at += 2;
        break;
      case CanvasPath::Op::curve:
        cairo_curve_to(cr_, c[at], c[at + 1], c[at + 2], c[at + 3], c[at + 4], c[at + 5]);
        at += 6;
        break;
      case CanvasPath::Op::close:
        cairo_close_path(cr_);
        break;
    }
  }
  // Gradients are given in buffer pixels.
  cairo_identity_matrix(cr_);
  cairo_pattern_t* pattern = nullptr;
  switch (paint.kind) {
    case Paint::Kind::solid:
      cairo_set_source_rgba(cr_, paint.colour.r, paint.colour.g, paint.colour.b, paint.colour.a);
      break;
    case Paint::Kind::linear:
      pattern = cairo_pattern_create_linear(paint.x0, paint.y0, paint.x1, paint.y1);
      break;
    case Paint::Kind::radial:
      pattern = cairo_pattern_create_radial(paint.x0, paint.y0, 0, paint.x0, paint.y0, paint.radius);
      break;
  }
  if (pattern != nullptr) {
    for (std::size_t i = 0; i < paint.stop_count; ++i) {
      const ColourStop& s = paint.stops[i];
      cairo_pattern_add_color_stop_rgba(pattern, s.offset, s.colour.r, s.colour.g, s.colour.b, s.colour.a);
    }
    const bool ok = cairo_pattern_status(pattern) == CAIRO_STATUS_SUCCESS;
    if (ok) cairo_set_source(cr_, pattern);
    cairo_pattern_destroy(pattern);
    if (!ok) {
      cairo_new_path(cr_);
      return false;
    }
  }
  cairo_set_matrix(cr_, &matrix);
  return true;
}

bool CursorCanvas::fill(const CanvasPath& path, const Paint& paint, const Affine& map) {
  if (!begin(path, paint, map)) return false;
  cairo_fill(cr_);
  if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) {
    recover();
    return false;
  }
  return true;
}

bool CursorCanvas::stroke(const CanvasPath& path, double width, LineCap cap, LineJoin join, const Paint& paint,
                          const Affine& map) {
  if (!std::isfinite(width) || !(width > 0)) return false;
  if (!begin(path, paint, map)) return false;
  cairo_set_line_width(cr_, width);
  cairo_set_line_cap(cr_, cap == LineCap::butt    ? CAIRO_LINE_CAP_BUTT
                          : cap == LineCap::square ? CAIRO_LINE_CAP_SQUARE
                                                   : CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr_, join == LineJoin::miter   ? CAIRO_LINE_JOIN_MITER
                           : join == LineJoin::bevel ? CAIRO_LINE_JOIN_BEVEL
                                                     : CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr_);
  if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) {
    recover();
    return false;
  }
  return true;
}

void CursorCanvas::flush() {
  if (surface_ != nullptr) cairo_surface_flush(surface_);
}

void CursorCanvas::mark_dirty() {
  if (surface_ != nullptr) cairo_surface_mark_dirty(surface_);
}

void CursorCanvas::blend_white_alpha(const std::uint8_t* alpha, int width, int height, int pitch, int x, int y) {
  if (surface_ == nullptr || alpha == nullptr || width <= 0 || height <= 0) return;
  // From the painted coordinates to the buffer's pixels.
  const long long bx = static_cast<long long>(x) - origin_x_;
  const long long by = static_cast<long long>(y) - origin_y_;
  if (bx < INT_MIN || bx > INT_MAX || by < INT_MIN || by > INT_MAX) return;
  x = static_cast<int>(bx);
  y = static_cast<int>(by);
  cairo_surface_flush(surface_);
  const int x_begin = std::max(x, area_.x0);
  const int x_end = static_cast<int>(std::min<long long>(static_cast<long long>(x) + width, area_.x1));
  const int y_begin = std::max(y, area_.y0);
  const int y_end = static_cast<int>(std::min<long long>(static_cast<long long>(y) + height, area_.y1));
  for (int py = y_begin; py < y_end; ++py) {
    auto* row = reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(buffer_.pixels) +
                                                 static_cast<std::size_t>(py) * buffer_.stride);
    const std::uint8_t* src = alpha + static_cast<std::ptrdiff_t>(py - y) * pitch;
    for (int px = x_begin; px < x_end; ++px) {
      const std::uint32_t sa = src[px - x];
      if (sa == 0) continue;
      const std::uint32_t d = row[px];
      const std::uint32_t keep = 255 - sa;
      const auto mix = [&](int shift) {
        const std::uint32_t dc = (d >> shift) & 0xFF;
        // White premultiplied by sa is sa in every channel.
        return std::min<std::uint32_t>(sa + (dc * keep + 127) / 255, 255) << shift;
      };
      row[px] = mix(24) | mix(16) | mix(8) | mix(0);
    }
  }
  cairo_surface_mark_dirty(surface_);
}

// ---- The buffer's edge ------------------------------------------------------------

std::vector<std::uint8_t> frame_straight_rgba(const CursorFrameBuffer& buffer) {
  std::vector<std::uint8_t> out;
  if (buffer.pixels == nullptr || buffer.width <= 0 || buffer.height <= 0) return out;
  out.resize(static_cast<std::size_t>(buffer.width) * buffer.height * 4);
  std::size_t at = 0;
  for (int y = 0; y < buffer.height; ++y) {
    for (int x = 0; x < buffer.width; ++x) {
      const FramePixel p = frame_pixel(buffer, x, y);
      const auto straight = [&](std::uint8_t c) -> std::uint8_t {
        if (p.a == 0) return 0;
        return static_cast<std::uint8_t>(std::min(255.0, std::round(c * 255.0 / p.a)));
      };
      out[at++] = straight(p.r);
      out[at++] = straight(p.g);
      out[at++] = straight(p.b);
      out[at++] = p.a;
    }
  }
  return out;
}

}  // namespace zor::driver::cursor
