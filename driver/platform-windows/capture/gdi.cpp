#include "driver/platform-windows/capture/gdi.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "lib/image/png_writer.h"
#include "driver/platform-windows/capture/wgc.h"

namespace zor::driver::platform_windows::capture {
namespace {

namespace pf = zor::platform;

constexpr std::string_view kRegion = "screen-region fallback: ";

CaptureError region_error(std::string_view what) { return CaptureError(std::string(kRegion) + std::string(what)); }

bool gdi_dc_invalid(pf::DeviceContext dc) { return !dc || dc == pf::kInvalidDeviceContext; }
bool gdi_bitmap_invalid(pf::Bitmap bitmap) { return !bitmap || bitmap.value == ~std::uint64_t{0}; }

std::string gdi_lines_text(std::int32_t copied, std::int32_t height) {
  return "copied " + std::to_string(copied) + " of " + std::to_string(height) + " scanlines";
}

// A memory DC with a bitmap selected into it, over a source DC, and its
// read-back: the previous object selected back, the rows read top down into
// a zero-filled buffer, then the bitmap deleted, the memory DC deleted and
// the source DC released. Handles that were never obtained are skipped.
struct GdiCanvas {
  pf::Gdi& gdi;
  pf::WindowId source_window;  // null for the screen DC
  pf::DeviceContext source;
  pf::DeviceContext memory;
  pf::Bitmap bitmap;
  pf::Bitmap previous;
  bool released = false;

  // The rows copied (the buffer is filled in place).
  std::int32_t read_and_release(std::vector<std::uint8_t>& buffer, std::int32_t width, std::int32_t height) {
    if (previous) (void)gdi.select_object(memory, previous);
    previous = {};
    // Without a bitmap the read fails anyway; the buffer of a size the
    // system refused is not asked of memory.
    if (bitmap) buffer.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
    const pf::DibRequest request{.width = width, .height = -height};
    const std::int32_t lines =
        gdi.get_di_bits(memory, bitmap, 0, static_cast<std::uint32_t>(height),
                        std::as_writable_bytes(std::span(buffer)), request);
    release();
    return lines;
  }

  void release() {
    if (released) return;
    released = true;
    if (previous && memory) (void)gdi.select_object(memory, previous);
    if (bitmap) (void)gdi.delete_object(bitmap);
    if (memory) (void)gdi.delete_dc(memory);
    if (source) (void)gdi.release_dc(source_window, source);
  }
  ~GdiCanvas() { release(); }
};

// The capture's pixels as an image result: made opaque when GDI copied
// them, as they are when graphics capture gave them (its alpha is real).
enum class GdiAlpha { opaque, kept };

CaptureResult<CapturedWindowImage> gdi_encoded(CapturedPixels&& pixels, bool occluded, GdiAlpha alpha) {
  const ScreenRect rect = pixels.screen_rect;
  auto png = alpha == GdiAlpha::opaque ? encode_gdi_bgra_to_png(std::move(pixels))
                                       : encode_bgra_to_png(std::move(pixels));
  if (!png) return std::unexpected(png.error());
  return CapturedWindowImage{std::move(*png), occluded, rect};
}

// The packed pixels as a PNG, the red and blue bytes of every pixel swapped
// in place by `swap` first.
CaptureResult<std::vector<std::uint8_t>> gdi_png_of(CapturedPixels&& pixels,
                                                    void (*swap)(std::span<std::uint8_t>)) {
  std::vector<std::uint8_t> rgba = std::move(pixels.pixels);
  swap(rgba);
  const image::PixelView view{rgba.data(), pixels.width, pixels.height, 4};
  if (view.size() != rgba.size()) return std::unexpected(CaptureError("PNG encoding: pixel buffer does not match its size"));
  auto png = image::write_png(view);
  if (!png) return std::unexpected(CaptureError(png.error()));
  return std::move(*png);
}

}  // namespace

namespace {

// Swaps bytes 0 and 2 of every 4-byte pixel and ORs `alpha_bits` (0, or
// 0xFF000000 for opaque) into each pixel, in one pass over 32-bit words,
// which the compiler vectorises.
void swap_red_and_blue_with(std::span<std::uint8_t> pixels, std::uint32_t alpha_bits) {
  std::uint8_t* p = pixels.data();
  const std::size_t count = pixels.size() / 4;
  if constexpr (std::endian::native == std::endian::little) {
    for (std::size_t i = 0; i < count; ++i) {
      std::uint32_t v;
      std::memcpy(&v, p + i * 4, 4);
      v = alpha_bits | (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
      std::memcpy(p + i * 4, &v, 4);
    }
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      std::swap(p[i * 4], p[i * 4 + 2]);
      if (alpha_bits != 0) p[i * 4 + 3] = 0xFF;
    }
  }
}

}  // namespace

void swap_red_and_blue(std::span<std::uint8_t> pixels) { swap_red_and_blue_with(pixels, 0); }

void swap_red_and_blue_opaque(std::span<std::uint8_t> pixels) { swap_red_and_blue_with(pixels, 0xFF000000u); }

void make_pixels_opaque(std::span<std::uint8_t> pixels) {
  const std::size_t count = pixels.size() / 4;
  for (std::size_t i = 0; i < count; ++i) pixels[i * 4 + 3] = 0xFF;
}

CaptureResult<std::vector<std::uint8_t>> encode_bgra_to_png(CapturedPixels&& pixels) {
  return gdi_png_of(std::move(pixels), &swap_red_and_blue);
}

CaptureResult<std::vector<std::uint8_t>> encode_gdi_bgra_to_png(CapturedPixels&& pixels) {
  return gdi_png_of(std::move(pixels), &swap_red_and_blue_opaque);
}

CaptureResult<std::vector<std::uint8_t>> encode_bgra_to_png(const CapturedPixels& pixels) {
  CapturedPixels copy{pixels.pixels, pixels.width, pixels.height, pixels.screen_rect};
  return encode_bgra_to_png(std::move(copy));
}

bool pixels_mostly_black(std::span<const std::uint8_t> pixels) {
  const std::size_t n = pixels.size();
  if (n < 16) return true;
  const std::size_t step = std::max<std::size_t>(n / 4096, 1);
  const std::size_t count = n / 4;
  const std::size_t samples = (count + step - 1) / step;
  std::size_t black = 0;
  for (std::size_t k = 0; k < samples; ++k) {
    const std::size_t at = k * step * 4;
    if (pixels[at] == 0 && pixels[at + 1] == 0 && pixels[at + 2] == 0) ++black;
  }
  return black * 200 >= samples * 199;
}

bool collect_monitor_rect(pf::Platform& platform, pf::MonitorId monitor, std::vector<pf::Rect>& rects) {
  if (auto info = platform.displays().monitor_info(monitor)) rects.push_back(info->monitor);
  return true;
}

bool monitors_cover(const ScreenRect& rect, std::span<const pf::Rect> monitors) {
  if (rect.width <= 0 || rect.height <= 0) return false;
  // 64 bits: the far edges of a rectangle near the 32-bit limit.
  struct Box {
    std::int64_t left, top, right, bottom;
  };
  const Box target{rect.x, rect.y, std::int64_t{rect.x} + rect.width, std::int64_t{rect.y} + rect.height};
  std::vector<Box> clips;
  for (const pf::Rect& m : monitors) {
    const Box c{std::max<std::int64_t>(m.left, target.left), std::max<std::int64_t>(m.top, target.top),
                std::min<std::int64_t>(m.right, target.right), std::min<std::int64_t>(m.bottom, target.bottom)};
    if (c.left < c.right && c.top < c.bottom) clips.push_back(c);
  }
  if (clips.empty()) return false;
  std::vector<std::int64_t> xs{target.left, target.right};
  std::vector<std::int64_t> ys{target.top, target.bottom};
  for (const Box& c : clips) {
    xs.insert(xs.end(), {c.left, c.right});
    ys.insert(ys.end(), {c.top, c.bottom});
  }
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
    for (std::size_t j = 0; j + 1 < ys.size(); ++j) {
      const bool inside = std::any_of(clips.begin(), clips.end(), [&](const Box& c) {
        return c.left <= xs[i] && xs[i + 1] <= c.right && c.top <= ys[j] && ys[j + 1] <= c.bottom;
      });
      if (!inside) return false;
    }
  }
  return true;
}

bool window_looks_covered(pf::Platform& platform, pf::WindowId window) {
  if (!window) return false;
  auto rect = platform.windows().window_rect(window);
  if (!rect) return false;
  const std::int64_t left = rect->left;
  const std::int64_t top = rect->top;
  const std::int64_t right = rect->right;
  const std::int64_t bottom = rect->bottom;
  if (right - left <= 4 || bottom - top <= 4) return false;
  const pf::WindowId root = platform.windows().ancestor(window, pf::Ancestor::root);
  const std::int64_t points[5][2] = {{left + 2, top + 2},
                                     {right - 3, top + 2},
                                     {left + 2, bottom - 3},
                                     {right - 3, bottom - 3},
                                     {(left + right) / 2, (top + bottom) / 2}};
  int covered = 0;
  for (const auto& p : points) {
    const pf::WindowId hit = platform.windows().window_from_point(
        pf::Point{static_cast<std::int32_t>(p[0]), static_cast<std::int32_t>(p[1])});
    if (!hit) continue;
    if (platform.windows().ancestor(hit, pf::Ancestor::root) != root) ++covered;
  }
  return covered >= 2;
}

CaptureResult<CapturedPixels> capture_screen_region(pf::Platform& platform, pf::WindowId window) {
  auto bounds = window_capture_bounds(platform, window);
  if (!bounds) {
    std::string text = std::string(kRegion) + bounds.error().message();
    return std::unexpected(CaptureError(std::move(text), bounds.error()));
  }
  const ScreenRect rect = visible_capture_rect(*bounds);

  std::vector<pf::Rect> monitors;
  if (auto ids = platform.displays().enum_monitors()) {
    for (const pf::MonitorId id : *ids) {
      if (!collect_monitor_rect(platform, id, monitors)) break;
    }
  }
  if (!monitors_cover(rect, monitors)) {
    return std::unexpected(region_error("window is partly off-screen; bring it fully on-screen first"));
  }

  pf::Gdi& gdi = platform.gdi();
  GdiCanvas canvas{gdi, pf::WindowId{}, {}, {}, {}, {}};
  const pf::DeviceContext screen = gdi.screen_dc();
  if (gdi_dc_invalid(screen)) return std::unexpected(region_error("GetDC(NULL) returned an invalid desktop DC"));
  canvas.source = screen;
  const pf::DeviceContext memory = gdi.create_compatible_dc(screen);
  if (gdi_dc_invalid(memory)) return std::unexpected(region_error("CreateCompatibleDC returned an invalid memory DC"));
  canvas.memory = memory;
  const pf::Bitmap bitmap = gdi.create_compatible_bitmap(screen, rect.width, rect.height);
  if (gdi_bitmap_invalid(bitmap)) {
    return std::unexpected(region_error("CreateCompatibleBitmap returned an invalid bitmap"));
  }
  canvas.bitmap = bitmap;
  const pf::Bitmap previous = gdi.select_object(memory, bitmap);
  if (gdi_bitmap_invalid(previous)) {
    return std::unexpected(region_error("SelectObject failed to select the capture bitmap"));
  }
  canvas.previous = previous;

  std::optional<pf::HResult> blt_failure;
  if (!gdi.bit_blt(memory, 0, 0, rect.width, rect.height, screen, rect.x, rect.y, pf::raster_op::src_copy)) {
    blt_failure = last_error_hresult(platform.errors());
  }
  CapturedPixels out;
  const std::int32_t lines = canvas.read_and_release(out.pixels, rect.width, rect.height);
  if (blt_failure) {
    return std::unexpected(CaptureError(
        std::string(kRegion) + "BitBlt failed: " + system_error_text(platform.errors(), *blt_failure), *blt_failure));
  }
  if (lines != rect.height) {
    return std::unexpected(region_error("GetDIBits " + gdi_lines_text(lines, rect.height)));
  }
  // Handed on to encoders that keep alpha as it comes.
  make_pixels_opaque(out.pixels);
  out.width = static_cast<std::uint32_t>(rect.width);
  out.height = static_cast<std::uint32_t>(rect.height);
  out.screen_rect = rect;
  return out;
}

CaptureResult<CapturedWindowImage> capture_window_dc(pf::Platform& platform, pf::WindowId window) {
  auto rect = platform.windows().window_rect(window);
  if (!rect) return std::unexpected(system_capture_error(platform.errors(), last_error_hresult(platform.errors())));
  std::int32_t width = 0;
  std::int32_t height = 0;
  if (__builtin_sub_overflow(rect->right, rect->left, &width) ||
      __builtin_sub_overflow(rect->bottom, rect->top, &height) || width <= 0 || height <= 0) {
    return std::unexpected(CaptureError("Window has invalid bounds"));
  }

  // The handles are not checked one by one: a failed creation shows as a
  // failed draw or read-back below.
  pf::Gdi& gdi = platform.gdi();
  GdiCanvas canvas{gdi, window, {}, {}, {}, {}};
  canvas.source = gdi.window_dc(window);
  canvas.memory = gdi.create_compatible_dc(canvas.source);
  canvas.bitmap = gdi.create_compatible_bitmap(canvas.source, width, height);
  canvas.previous = gdi.select_object(canvas.memory, canvas.bitmap);

  if (!gdi.print_window(window, canvas.memory, pf::print_window_flags::render_full_content) &&
      !gdi.bit_blt(canvas.memory, 0, 0, width, height, canvas.source, 0, 0, pf::raster_op::src_copy)) {
    const pf::HResult failure = last_error_hresult(platform.errors());
    canvas.release();
    return std::unexpected(system_capture_error(platform.errors(), failure));
  }
  std::optional<pf::Rect> frame;
  if (auto bounds = platform.windows().frame_bounds(window)) frame = *bounds;

  CapturedPixels image;
  const std::int32_t lines = canvas.read_and_release(image.pixels, width, height);
  if (lines != height) return std::unexpected(CaptureError("window capture: GetDIBits " + gdi_lines_text(lines, height)));

  const ScreenRect window_rect{rect->left, rect->top, width, height};
  const ScreenRect visible = visible_capture_rect(WindowCaptureBounds{rect->left, rect->top, width, height, frame});
  if (visible != window_rect) {
    image.pixels = copy_pixel_rows(image.pixels, window_rect, visible);
  }
  image.width = static_cast<std::uint32_t>(visible.width);
  image.height = static_cast<std::uint32_t>(visible.height);
  image.screen_rect = visible;

  if (!pixels_mostly_black(image.pixels)) return gdi_encoded(std::move(image), false, GdiAlpha::opaque);

  // Content the window does not paint itself (drawn by the graphics card):
  // graphics capture sees it, and the screen shows it.
  if (auto captured = wgc_capture_window(platform, window)) {
    return gdi_encoded(std::move(*captured), false, GdiAlpha::kept);
  }
  const bool covered = window_looks_covered(platform, window);
  auto region = capture_screen_region(platform, window);
  if (!region) {
    return std::unexpected(CaptureError(
        "PrintWindow returned a mostly-black bitmap and no usable WGC frame was available; screen-region fallback "
        "failed: " +
        region.error().message()));
  }
  return gdi_encoded(std::move(*region), covered, GdiAlpha::opaque);
}

}  // namespace zor::driver::platform_windows::capture
