#include "driver/platform-windows/desktop_session/desktop_capture.h"

#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "driver/platform-windows/capture/gdi.h"
#include "driver/platform-windows/capture/records.h"

namespace zor::driver::platform_windows::desktop_session {
namespace {

namespace pf = zor::platform;

bool desktop_dc_invalid(pf::DeviceContext dc) { return !dc || dc == pf::kInvalidDeviceContext; }
bool desktop_bitmap_invalid(pf::Bitmap bitmap) { return !bitmap || bitmap.value == ~std::uint64_t{0}; }

// The GDI objects of one copy, given back in the order the copy needs:
// the previous bitmap selected back, the bitmap deleted, the memory DC
// deleted, the screen DC released. Whatever was never obtained is skipped.
struct DesktopCanvas {
  pf::Gdi& gdi;
  pf::DeviceContext screen;
  pf::DeviceContext memory;
  pf::Bitmap bitmap;
  pf::Bitmap previous;

  void select_back() {
    if (previous && memory) (void)gdi.select_object(memory, previous);
    previous = {};
  }
  ~DesktopCanvas() {
    select_back();
    if (bitmap) (void)gdi.delete_object(bitmap);
    if (memory) (void)gdi.delete_dc(memory);
    if (screen) (void)gdi.release_dc(pf::WindowId{}, screen);
  }
};

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> capture_desktop_image(pf::Platform& platform) {
  const std::int32_t width = platform.windows().system_metric(pf::system_metric::cx_screen);
  const std::int32_t height = platform.windows().system_metric(pf::system_metric::cy_screen);
  if (width <= 0 || height <= 0) return std::unexpected(std::string("Could not get screen metrics"));

  pf::Gdi& gdi = platform.gdi();
  capture::CapturedPixels out;
  std::optional<pf::HResult> blt_failure;
  std::int32_t lines = 0;
  {
    DesktopCanvas canvas{gdi, {}, {}, {}, {}};
    const pf::DeviceContext screen = gdi.screen_dc();
    if (desktop_dc_invalid(screen)) return std::unexpected(std::string("GetDC(NULL) returned an invalid desktop DC"));
    canvas.screen = screen;
    const pf::DeviceContext memory = gdi.create_compatible_dc(screen);
    if (desktop_dc_invalid(memory)) {
      return std::unexpected(std::string("CreateCompatibleDC returned an invalid memory DC"));
    }
    canvas.memory = memory;
    const pf::Bitmap bitmap = gdi.create_compatible_bitmap(screen, width, height);
    if (desktop_bitmap_invalid(bitmap)) {
      return std::unexpected(std::string("CreateCompatibleBitmap returned an invalid bitmap"));
    }
    canvas.bitmap = bitmap;
    const pf::Bitmap previous = gdi.select_object(memory, bitmap);
    if (desktop_bitmap_invalid(previous)) {
      return std::unexpected(std::string("SelectObject failed to select the capture bitmap"));
    }
    canvas.previous = previous;
    if (!gdi.bit_blt(memory, 0, 0, width, height, screen, 0, 0, pf::raster_op::src_copy)) {
      blt_failure = capture::last_error_hresult(platform.errors());
    }
    out.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
    canvas.select_back();
    const pf::DibRequest request{.width = width, .height = -height};
    lines = gdi.get_di_bits(memory, bitmap, 0, static_cast<std::uint32_t>(height),
                            std::as_writable_bytes(std::span(out.pixels)), request);
  }
  if (blt_failure) {
    return std::unexpected("desktop capture: BitBlt failed: " +
                           capture::system_error_text(platform.errors(), *blt_failure));
  }
  if (lines != height) {
    return std::unexpected("desktop capture: GetDIBits copied " + std::to_string(lines) + " of " +
                           std::to_string(height) + " scanlines");
  }
  out.width = static_cast<std::uint32_t>(width);
  out.height = static_cast<std::uint32_t>(height);
  out.screen_rect = capture::ScreenRect{0, 0, width, height};
  // GDI leaves the fourth byte undefined: the image is made opaque.
  auto png = capture::encode_gdi_bgra_to_png(std::move(out));
  if (!png) return std::unexpected(png.error().message());
  return std::move(*png);
}

}  // namespace zor::driver::platform_windows::desktop_session
