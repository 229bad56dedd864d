// The screen painter of the simulated desktop: the image the screen shows
// and each window's own content, computed on demand from the window model.
// Rectangles are filled row by row with plain stores (a layered window
// blends row by row), so a 4K screen is a few passes over memory.

#include <cairo.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "platform/sim/painter/window_painter.h"
#include "platform/sim/world.h"
#include "platform/windows.h"

namespace zor::platform::sim {
namespace {

constexpr std::uint64_t kFirstMonitorHandle = 0x10001;
constexpr ScreenPixel kOpaque = 0xFF000000u;
constexpr ScreenPixel kBlackPixel = kOpaque;

// A rectangle with 64-bit edges, so no clipping arithmetic overflows.
struct PaintBox {
  std::int64_t left = 0;
  std::int64_t top = 0;
  std::int64_t right = 0;
  std::int64_t bottom = 0;

  bool empty() const { return right <= left || bottom <= top; }
};

PaintBox paint_box(Rect r) { return {r.left, r.top, r.right, r.bottom}; }

PaintBox intersect_boxes(PaintBox a, PaintBox b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

// Where pixels go: the area's top-left and the caller's buffer.
struct Canvas {
  PaintBox area;
  ScreenPixel* pixels = nullptr;
  std::size_t stride = 0;

  ScreenPixel* row(std::int64_t y) const { return pixels + static_cast<std::size_t>(y - area.top) * stride; }
};

// A colour derived from the handle, never dark, so windows without a fill
// still differ from each other and from black.
std::uint32_t derived_fill(WindowId id) {
  std::uint64_t x = id.value + 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  return static_cast<std::uint32_t>(x & 0xFFFFFF) | 0x404040u;
}

std::uint32_t blend_channel(std::uint32_t over, std::uint32_t under, std::uint32_t alpha) {
  return (over * alpha + under * (255 - alpha) + 127) / 255;
}

// Fills `box` (already inside the canvas) with `colour`, blended by
// `alpha` unless it is 255.
void paint_rows(const Canvas& canvas, PaintBox box, ScreenPixel colour, std::uint32_t alpha) {
  if (box.empty()) return;
  const auto width = static_cast<std::size_t>(box.right - box.left);
  const auto offset = static_cast<std::size_t>(box.left - canvas.area.left);
  if (alpha >= 255) {
    for (std::int64_t y = box.top; y < box.bottom; ++y) {
      std::fill_n(canvas.row(y) + offset, width, colour);
    }
    return;
  }
  const std::uint32_t r = (colour >> 16) & 0xFF;
  const std::uint32_t g = (colour >> 8) & 0xFF;
  const std::uint32_t b = colour & 0xFF;
  for (std::int64_t y = box.top; y < box.bottom; ++y) {
    ScreenPixel* p = canvas.row(y) + offset;
    for (std::size_t x = 0; x < width; ++x) {
      const ScreenPixel under = p[x];
      p[x] = kOpaque | (blend_channel(r, (under >> 16) & 0xFF, alpha) << 16) |
             (blend_channel(g, (under >> 8) & 0xFF, alpha) << 8) | blend_channel(b, under & 0xFF, alpha);
    }
  }
}

// Paints a window's content over `window` (its rectangle on the canvas's
// coordinates), clipped to `clip`.
// A layered window's per-pixel-alpha content over what lies below: each
// premultiplied source channel plus the channel below times (1 - source
// alpha), the source first scaled by the constant alpha.
void blend_layered_content(const Canvas& canvas, PaintBox clip, const WindowState& w) {
  const PaintBox shown = intersect_boxes(intersect_boxes(clip, paint_box(w.rect)),
                                         PaintBox{w.rect.left, w.rect.top, std::int64_t{w.rect.left} + w.layered_width,
                                                  std::int64_t{w.rect.top} + w.layered_height});
  if (shown.empty()) return;
  const std::uint32_t k = w.layered_constant_alpha;
  const auto offset = static_cast<std::size_t>(shown.left - canvas.area.left);
  const auto width = static_cast<std::size_t>(shown.right - shown.left);
  for (std::int64_t y = shown.top; y < shown.bottom; ++y) {
    const ScreenPixel* in = w.layered_pixels.data() + static_cast<std::size_t>(y - w.rect.top) * w.layered_width +
                            static_cast<std::size_t>(shown.left - w.rect.left);
    ScreenPixel* out = canvas.row(y) + offset;
    for (std::size_t x = 0; x < width; ++x) {
      const ScreenPixel src = in[x];
      std::uint32_t a = src >> 24;
      if (a == 0) continue;
      const ScreenPixel under = out[x];
      std::uint32_t channels[3];
      for (int c = 0; c < 3; ++c) {
        const int shift = c * 8;
        std::uint32_t sc = (src >> shift) & 0xFF;
        if (k != 255) sc = (sc * k + 127) / 255;
        channels[c] = sc;
      }
      if (k != 255) a = (a * k + 127) / 255;
      ScreenPixel result = kOpaque;
      for (int c = 0; c < 3; ++c) {
        const int shift = c * 8;
        const std::uint32_t dc = (under >> shift) & 0xFF;
        const std::uint32_t value = std::min<std::uint32_t>(255, channels[c] + (dc * (255 - a) + 127) / 255);
        result |= value << shift;
      }
      out[x] = result;
    }
  }
}

void paint_content(const Canvas& canvas, PaintBox clip, PaintBox window, WindowId id, const WindowContent& content,
                   bool black, std::uint32_t alpha) {
  const PaintBox inside = intersect_boxes(clip, window);
  if (inside.empty()) return;
  const std::uint32_t rgb = black ? 0u : content.fill.value_or(derived_fill(id));
  paint_rows(canvas, inside, kOpaque | rgb, alpha);
  if (!content.marker || black) return;
  const ScreenPixel frame = kOpaque | (~rgb & 0xFFFFFFu);
  const PaintBox edges[] = {
      {window.left, window.top, window.right, window.top + 1},
      {window.left, window.bottom - 1, window.right, window.bottom},
      {window.left, window.top + 1, window.left + 1, window.bottom - 1},
      {window.right - 1, window.top + 1, window.right, window.bottom - 1},
  };
  for (const PaintBox& edge : edges) {
    paint_rows(canvas, intersect_boxes(inside, edge), frame, alpha);
  }
}

bool layout_fits(Rect area, std::span<ScreenPixel> out, std::size_t stride) {
  const PaintBox box = paint_box(area);
  if (box.empty()) return false;
  const auto width = static_cast<std::uint64_t>(box.right - box.left);
  const auto height = static_cast<std::uint64_t>(box.bottom - box.top);
  if (stride < width || out.size() < width) return false;
  // (height - 1) * stride + width <= size, without overflow.
  return height - 1 <= (out.size() - width) / stride;
}

void clear_canvas(const Canvas& canvas) {
  paint_rows(canvas, canvas.area, kBlackPixel, 255);
}

// Cairo's image surfaces over the canvas's memory, in tiles cairo can hold
// (at most kTile pixels a side), made when a drawn window first needs them.
// The painter's device pixels of a tile start at its top-left.
class Surfaces {
 public:
  explicit Surfaces(const Canvas& canvas) : canvas_(canvas) {}
  ~Surfaces() {
    for (Tile& t : tiles_) {
      cairo_destroy(t.cr);
      cairo_surface_destroy(t.surface);
    }
  }
  Surfaces(const Surfaces&) = delete;
  Surfaces& operator=(const Surfaces&) = delete;

  struct Tile {
    PaintBox box;  // in the canvas's coordinates
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
  };

  // The tiles, or none when the canvas's rows are too far apart for cairo.
  std::vector<Tile>& tiles() {
    if (made_) return tiles_;
    made_ = true;
    if (canvas_.stride > static_cast<std::size_t>(INT_MAX) / sizeof(ScreenPixel)) return tiles_;
    const int stride = static_cast<int>(canvas_.stride * sizeof(ScreenPixel));
    for (std::int64_t top = canvas_.area.top; top < canvas_.area.bottom; top += kTile) {
      for (std::int64_t left = canvas_.area.left; left < canvas_.area.right; left += kTile) {
        const PaintBox box{left, top, std::min(left + kTile, canvas_.area.right), std::min(top + kTile, canvas_.area.bottom)};
        auto* data = reinterpret_cast<unsigned char*>(canvas_.row(top) + (left - canvas_.area.left));
        cairo_surface_t* surface = cairo_image_surface_create_for_data(
            data, CAIRO_FORMAT_ARGB32, static_cast<int>(box.right - box.left), static_cast<int>(box.bottom - box.top),
            stride);
        tiles_.push_back({box, surface, cairo_create(surface)});
      }
    }
    return tiles_;
  }

  // Before and after the flat painter writes the memory directly.
  void flush() {
    for (Tile& t : tiles_) cairo_surface_flush(t.surface);
  }
  void mark_dirty() {
    for (Tile& t : tiles_) cairo_surface_mark_dirty(t.surface);
  }

 private:
  static constexpr std::int64_t kTile = 8192;
  const Canvas& canvas_;
  std::vector<Tile> tiles_;
  bool made_ = false;
};

// Draws window `w` over the canvas, clipped to `clip` (canvas coordinates);
// a screen point (x, y) lies at canvas (x + dx, y + dy). False when cairo
// cannot reach the canvas (the flat painter stands in).
bool draw_window(const World& world, const WindowState& w, Surfaces& surfaces, PaintBox clip, std::int64_t dx,
                 std::int64_t dy, std::uint32_t alpha) {
  auto& tiles = surfaces.tiles();
  if (tiles.empty()) return false;
  surfaces.mark_dirty();
  for (Surfaces::Tile& t : tiles) {
    const PaintBox inside = intersect_boxes(clip, t.box);
    if (inside.empty()) continue;
    cairo_t* cr = t.cr;
    cairo_save(cr);
    cairo_rectangle(cr, static_cast<double>(inside.left - t.box.left), static_cast<double>(inside.top - t.box.top),
                    static_cast<double>(inside.right - inside.left), static_cast<double>(inside.bottom - inside.top));
    cairo_clip(cr);
    if (alpha < 255) cairo_push_group(cr);
    const painter::DeviceBox surface{0, 0, t.box.right - t.box.left, t.box.bottom - t.box.top};
    painter::paint_window(world, w, cr, surface, dx - t.box.left, dy - t.box.top);
    if (alpha < 255) {
      cairo_pop_group_to_source(cr);
      cairo_paint_with_alpha(cr, alpha / 255.0);
    }
    cairo_restore(cr);
  }
  surfaces.flush();
  return true;
}

}  // namespace

std::vector<MonitorState> World::monitor_list() const {
  if (!monitors.empty()) return monitors;
  const WindowState* root = find(desktop);
  const Rect rect = root != nullptr ? root->rect : kDefaultScreen;
  return {MonitorState{kFirstMonitorHandle, rect, rect, true}};
}

Rect World::virtual_screen() const {
  const auto list = monitor_list();
  Rect out = list.front().rect;
  for (const MonitorState& m : list) {
    out.left = std::min(out.left, m.rect.left);
    out.top = std::min(out.top, m.rect.top);
    out.right = std::max(out.right, m.rect.right);
    out.bottom = std::max(out.bottom, m.rect.bottom);
  }
  return out;
}

void World::compose_screen(Rect area, std::span<ScreenPixel> out, std::size_t stride,
                           const ComposeOptions& options) const {
  if (!layout_fits(area, out, stride)) return;
  const Canvas canvas{paint_box(area), out.data(), stride};
  const auto monitors = monitor_list();
  const auto holds = [](PaintBox outer, PaintBox inner) {
    return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
           outer.bottom >= inner.bottom;
  };
  // Black shows only outside every monitor.
  if (std::none_of(monitors.begin(), monitors.end(),
                   [&](const MonitorState& m) { return holds(paint_box(m.rect), canvas.area); })) {
    clear_canvas(canvas);
  }

  // The painted windows, bottom of the z-order first.
  struct Painted {
    const WindowState* window;
    PaintBox rect;
    std::uint32_t alpha;
    PaintBox opaque;
  };
  std::vector<Painted> painted;
  if (const WindowState* root = find(desktop)) {
    painted.reserve(root->children.size());
    for (auto it = root->children.rbegin(); it != root->children.rend(); ++it) {
      const WindowState* w = find(*it);
      if (w == nullptr || !w->shown || w->minimized || w->cloaked != 0) continue;
      if (std::find(options.leave_out.begin(), options.leave_out.end(), w->id) != options.leave_out.end()) continue;
      const bool layered = (w->ex_style & window_ex_style::layered) != 0;
      if (layered && !options.layered) continue;
      if (layered && !w->layered_pixels.empty()) {
        // Per-pixel alpha: it covers nothing for certain.
        const PaintBox rect = paint_box(w->rect);
        if (!rect.empty()) painted.push_back({w, rect, 255u, PaintBox{}});
        continue;
      }
      const std::uint32_t alpha = layered ? w->content.alpha : 255u;
      if (alpha == 0) continue;
      const PaintBox rect = paint_box(w->rect);
      if (rect.empty()) continue;
      // What it covers for certain: a drawn window its frame bounds, a
      // flat one its rectangle, nothing when it is blended or not composed
      // opaque.
      PaintBox opaque{};
      if (alpha == 255) {
        opaque = painter::painted_window(w->content) && w->content.render != RenderProfile::black && w->frame
                     ? intersect_boxes(rect, paint_box(*w->frame))
                     : rect;
      }
      painted.push_back({w, rect, alpha, opaque});
    }
  }

  const std::uint32_t background = kOpaque | (this->background & 0xFFFFFFu);
  Surfaces surfaces(canvas);
  for (const MonitorState& monitor : monitors) {
    const PaintBox clip = intersect_boxes(canvas.area, paint_box(monitor.rect));
    if (clip.empty()) continue;
    // The topmost window that covers the whole clip hides the background
    // and everything below it.
    std::size_t first = 0;
    for (std::size_t i = painted.size(); i-- > 0;) {
      if (!painted[i].opaque.empty() && holds(painted[i].opaque, clip)) {
        first = i;
        break;
      }
    }
    if (first == 0 && (painted.empty() || painted[0].opaque.empty() || !holds(painted[0].opaque, clip))) {
      paint_rows(canvas, clip, background, 255);
    }
    for (std::size_t i = first; i < painted.size(); ++i) {
      const Painted& p = painted[i];
      // A window hidden under one of the next few above it is not drawn.
      const PaintBox shown = intersect_boxes(clip, p.rect);
      bool hidden = false;
      for (std::size_t j = i + 1; j < painted.size() && j <= i + 64 && !hidden; ++j) {
        hidden = !painted[j].opaque.empty() && holds(painted[j].opaque, shown);
      }
      if (hidden) continue;
      if (!p.window->layered_pixels.empty() && (p.window->ex_style & window_ex_style::layered) != 0) {
        blend_layered_content(canvas, clip, *p.window);
        continue;
      }
      const WindowContent& content = p.window->content;
      const bool black = content.render == RenderProfile::black;
      if (!black && painter::painted_window(content) &&
          draw_window(*this, *p.window, surfaces, intersect_boxes(clip, p.rect), 0, 0, p.alpha)) {
        continue;
      }
      paint_content(canvas, clip, p.rect, p.window->id, content, black, p.alpha);
    }
  }
}

void World::render_window(WindowId window, Rect area, std::span<ScreenPixel> out, std::size_t stride,
                          bool composed) const {
  if (!layout_fits(area, out, stride)) return;
  const Canvas canvas{paint_box(area), out.data(), stride};
  clear_canvas(canvas);
  const WindowState* w = find(window);
  if (w == nullptr || w->id == desktop) return;
  if ((w->content.render == RenderProfile::gpu_only && !composed) || w->content.render == RenderProfile::black) {
    return;
  }
  const PaintBox own{0, 0, std::int64_t{w->rect.right} - w->rect.left, std::int64_t{w->rect.bottom} - w->rect.top};
  if (own.empty()) return;
  if (painter::painted_window(w->content)) {
    Surfaces surfaces(canvas);
    if (draw_window(*this, *w, surfaces, intersect_boxes(canvas.area, own), -std::int64_t{w->rect.left},
                    -std::int64_t{w->rect.top}, 255)) {
      return;
    }
  }
  paint_content(canvas, canvas.area, own, w->id, w->content, false, 255);
}

}  // namespace zor::platform::sim
