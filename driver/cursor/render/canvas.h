#pragma once

// The cursor renderer's drawing surface: paths, paints and affine maps,
// painted anti-aliased and source-over into a `CursorFrameBuffer` by cairo.
// Only this unit and its source name cairo; the rest of the renderer speaks
// in these types.
//
// cairo does not refuse a path that is empty or not finite, nor a gradient
// of zero length or radius, and a map it cannot invert puts its context in
// an error state for good: every call here checks first, skips the element
// (answering false) and leaves the canvas usable for the next one.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "driver/cursor/render/frame_buffer.h"
#include "driver/cursor/theme/theme.h"

struct _cairo;
struct _cairo_surface;

namespace zor::driver::cursor {

// A path of move, line, cubic and close elements.
class CanvasPath {
 public:
  enum class Op : std::uint8_t { move, line, curve, close };

  void move_to(double x, double y);
  void line_to(double x, double y);
  void curve_to(double x1, double y1, double x2, double y2, double x3, double y3);
  void close();
  // A closed circle of four cubic quarter arcs, starting at (cx + r, cy).
  void circle(double cx, double cy, double r);
  // An ellipse the same way with the two half axes.
  void ellipse(double cx, double cy, double rx, double ry);

  bool empty() const { return ops_.empty(); }
  bool finite() const;
  const std::vector<Op>& ops() const { return ops_; }
  const std::vector<double>& coords() const { return coords_; }

 private:
  std::vector<Op> ops_;
  std::vector<double> coords_;
};

// The control distance of a cubic quarter arc, as a fraction of its radius.
inline constexpr double kQuarterArc = 0.5522848;

// A point p lands at (xx·x + xy·y + x0, yx·x + yy·y + y0).
struct Affine {
  double xx = 1;
  double yx = 0;
  double xy = 0;
  double yy = 1;
  double x0 = 0;
  double y0 = 0;

  static Affine translate(double x, double y) { return {1, 0, 0, 1, x, y}; }
  static Affine scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  // Clockwise on the screen (y down) for positive angles.
  static Affine rotate(double radians);
  // This map first, then `next`.
  Affine then(const Affine& next) const;
  bool usable() const;  // finite and invertible
};

// Straight (not premultiplied) colour, channels 0 to 1.
struct CanvasColour {
  double r = 0;
  double g = 0;
  double b = 0;
  double a = 0;
};

struct ColourStop {
  double offset = 0;
  CanvasColour colour;
};

// A solid colour, or a linear gradient from (x0, y0) to (x1, y1), or a
// radial one of `radius` around (x0, y0); at most three stops.
struct Paint {
  enum class Kind : std::uint8_t { solid, linear, radial };
  Kind kind = Kind::solid;
  CanvasColour colour;
  double x0 = 0;
  double y0 = 0;
  double x1 = 0;
  double y1 = 0;
  double radius = 0;
  std::array<ColourStop, 3> stops{};
  std::size_t stop_count = 0;

  static Paint solid(CanvasColour colour) { return Paint{Kind::solid, colour}; }
};

enum class LineCap : std::uint8_t { butt, round, square };
enum class LineJoin : std::uint8_t { miter, round, bevel };

// The channel c of 0..255 as 0..1.
inline double channel(std::uint8_t c) { return c / 255.0; }
// A theme colour's channels at `alpha`.
inline CanvasColour colour_at(Rgba c, double alpha) { return {channel(c.r), channel(c.g), channel(c.b), alpha}; }
// A fraction a stored as round(clamp(a, 0, 1) · 255) / 255.
double alpha_rounded(double a);
// A fraction a stored as trunc(clamp(a · 255, 0, 255)) / 255.
double alpha_truncated(double a);

// A pixel rectangle of the buffer, x1 and y1 excluded.
struct CanvasArea {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
};

class CursorCanvas {
 public:
  // Painting reaches only `area` of the buffer (clipped to it; the whole
  // buffer without one): cairo then works on that part alone, whatever
  // the buffer's size. Coordinates stay the buffer's.
  explicit CursorCanvas(const CursorFrameBuffer& buffer, std::optional<CanvasArea> area = std::nullopt);
  // A buffer that holds only part of the picture: its pixel (0, 0) is the
  // point (`origin_x`, `origin_y`) of the coordinates painted in (a layer
  // painted once and copied into frames). `area` is in the buffer's pixels.
  CursorCanvas(const CursorFrameBuffer& buffer, std::optional<CanvasArea> area, int origin_x, int origin_y);
  ~CursorCanvas();
  CursorCanvas(const CursorCanvas&) = delete;
  CursorCanvas& operator=(const CursorCanvas&) = delete;

  const CursorFrameBuffer& buffer() const { return buffer_; }
  bool usable() const { return cr_ != nullptr; }
  // The part of the buffer painting reaches, in the buffer's pixels.
  const CanvasArea& area() const { return area_; }
  int origin_x() const { return origin_x_; }
  int origin_y() const { return origin_y_; }

  // Around writing the buffer's pixels directly: cairo finishes what it
  // has pending before, and learns of the change after.
  void flush();
  void mark_dirty();

  // `path` in the coordinates `map` takes to the buffer. Stroke widths are
  // in those coordinates too. False when the element was skipped.
  bool fill(const CanvasPath& path, const Paint& paint, const Affine& map = {});
  bool stroke(const CanvasPath& path, double width, LineCap cap, LineJoin join, const Paint& paint,
              const Affine& map = {});

  // A premultiplied white image of `width` × `height` coverage bytes,
  // composed source-over with its top-left at (x, y); each pixel is white
  // at that alpha.
  void blend_white_alpha(const std::uint8_t* alpha, int width, int height, int pitch, int x, int y);

 private:
  bool begin(const CanvasPath& path, const Paint& paint, const Affine& map);
  void recover();

  CursorFrameBuffer buffer_;
  CanvasArea area_;
  int origin_x_ = 0;
  int origin_y_ = 0;
  _cairo_surface* surface_ = nullptr;
  _cairo* cr_ = nullptr;
};

}  // namespace zor::driver::cursor
