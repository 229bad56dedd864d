#include "driver/platform-windows/desktop_session/desktop_capture.h"

#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "driver/platform-windows/capture/dxgi_duplication.h"
#include "driver/platform-windows/capture/gdi.h"
#include "driver/platform-windows/capture/records.h"
#include "driver/platform-windows/desktop_session/session_facts.h"
#include "platform/station.h"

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

// The full-screen fast path: the duplicated screen when the foreground
// window covers all of it and the frame has the screen's size; nothing
// otherwise (every failure here is dropped).
std::optional<capture::CapturedPixels> duplicate_full_screen(pf::Platform& platform, std::int32_t width,
                                                             std::int32_t height) {
  const pf::WindowId foreground = platform.windows().foreground_window();
  if (!foreground) return std::nullopt;
  auto rect = platform.windows().window_rect(foreground);
  if (!rect) return std::nullopt;
  if (rect->left > 0 || rect->top > 0 || rect->right < width || rect->bottom < height) return std::nullopt;
  auto frame = capture::dxgi_duplicate_region(platform, pf::Rect{0, 0, width, height});
  if (!frame) return std::nullopt;
  if (frame->width != static_cast<std::uint32_t>(width) || frame->height != static_cast<std::uint32_t>(height) ||
      frame->pixels.size() != std::size_t{frame->width} * frame->height * 4) {
    return std::nullopt;
  }
  capture::CapturedPixels out;
  out.pixels = std::move(frame->pixels);
  out.width = frame->width;
  out.height = frame->height;
  out.screen_rect = capture::ScreenRect{0, 0, width, height};
  return out;
}

bool is_default_desktop_name(std::string_view name) {
  constexpr std::string_view kDefault = "default";
  if (name.size() != kDefault.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kDefault[i]) return false;
  }
  return true;
}

bool session_disconnected(pf::Platform& platform) {
  auto state = platform.station().session_connect_state();
  if (!state || state->size() < 4) return false;
  const std::uint32_t value = std::uint32_t{(*state)[0]} | std::uint32_t{(*state)[1]} << 8 |
                              std::uint32_t{(*state)[2]} << 16 | std::uint32_t{(*state)[3]} << 24;
  return value == pf::wts_connect_state::disconnected;
}

}  // namespace

std::string explain_failed_desktop_copy(pf::Platform& platform, const std::string& error) {
  const std::string suffix = " (BitBlt: " + error + ")";
  const bool disconnected = session_disconnected(platform);
  const DesktopSessionFacts facts = check_interactive_window_station(platform);
  if (disconnected) {
    return std::string(kDisconnectedSessionText) + suffix;
  }
  if (facts.input_desktop_name && is_default_desktop_name(*facts.input_desktop_name)) {
    return "desktop capture: BitBlt failed: " + error;
  }
  return std::string(kLockedComputerText) + suffix;
}

std::expected<std::vector<std::uint8_t>, std::string> capture_desktop_image(pf::Platform& platform) {
  const std::int32_t width = platform.windows().system_metric(pf::system_metric::cx_screen);
  const std::int32_t height = platform.windows().system_metric(pf::system_metric::cy_screen);
  if (width <= 0 || height <= 0) return std::unexpected(std::string("Could not get screen metrics"));

  if (auto duplicated = duplicate_full_screen(platform, width, height)) {
    // Duplicated frames carry their own alpha.
    auto png = capture::encode_bgra_to_png(std::move(*duplicated));
    if (!png) return std::unexpected(png.error().message());
    return std::move(*png);
  }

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
    // SRCCOPY alone: layered windows are not asked for (no CAPTUREBLT).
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
    // Every GDI object is back before the session is consulted.
    return std::unexpected(
        explain_failed_desktop_copy(platform, capture::system_error_text(platform.errors(), *blt_failure)));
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
