#include "driver/platform-windows/capture/wgc.h"

#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

namespace zor::driver::platform_windows::capture {
namespace {

namespace pf = zor::platform;

constexpr pf::HResult kWgcNullObject{pf::hresult::invalid_pointer};

std::unexpected<CaptureError> wgc_error(std::string message) { return std::unexpected(CaptureError(std::move(message))); }
std::unexpected<CaptureError> wgc_error(std::string message, pf::HResult cause) {
  return std::unexpected(CaptureError(std::move(message), cause));
}

// A call that answers an object: its failure, or a null object, as the
// error `message` with the HRESULT (E_POINTER for the null object) as cause.
template <class T>
std::expected<T, CaptureError> wgc_object(pf::HrResult<T> result, const char* message) {
  if (!result) return wgc_error(message, result.error());
  if (!*result) return wgc_error(message, kWgcNullObject);
  return std::move(*result);
}

// Checks the buffer and that some pixel has colour.
std::optional<CaptureError> wgc_check_pixels(const std::vector<std::uint8_t>& pixels, std::uint32_t width,
                                             std::uint32_t height) {
  std::uint64_t count = 0;
  if (width == 0 || height == 0 || __builtin_mul_overflow(std::uint64_t{width}, std::uint64_t{height}, &count) ||
      count > (std::uint64_t{1} << 62) || pixels.size() / 4 != count || pixels.size() % 4 != 0) {
    return CaptureError("WGC returned invalid BGRA dimensions or buffer length");
  }
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    if (pixels[i] != 0 || pixels[i + 1] != 0 || pixels[i + 2] != 0) return std::nullopt;
  }
  return CaptureError("WGC returned an entirely RGB-black frame");
}

const char* const kWgcMinimized =
    "WGC cannot capture a minimized window (no rendered content). Call bring_to_front with this window_id to "
    "restore it first. `get_window_state` still returns the UIA tree for a minimized window (the screenshot is "
    "reported unavailable).";
const char* const kWgcNoFrame =
    "WGC TryGetNextFrame returned no frame within 1500 ms \xE2\x80\x94 DWM may not be compositing this window "
    "(cloaked / not actually rendered). Fall through to screen-region BitBlt.";

}  // namespace

std::vector<std::uint8_t> copy_pixel_rows(const std::vector<std::uint8_t>& pixels, const ScreenRect& whole,
                                          const ScreenRect& part) {
  const auto row_bytes = static_cast<std::size_t>(part.width) * 4;
  const auto whole_row = static_cast<std::size_t>(whole.width) * 4;
  const auto dx = static_cast<std::size_t>(std::int64_t{part.x} - whole.x);
  const auto dy = static_cast<std::size_t>(std::int64_t{part.y} - whole.y);
  std::vector<std::uint8_t> out(row_bytes * static_cast<std::size_t>(part.height));
  for (std::size_t row = 0; row < static_cast<std::size_t>(part.height); ++row) {
    std::memcpy(out.data() + row * row_bytes, pixels.data() + (dy + row) * whole_row + dx * 4, row_bytes);
  }
  return out;
}

CaptureResult<WgcRawFrame> wgc_grab_frame(pf::Platform& platform, pf::WindowId window, std::uint32_t driver_type) {
  if (platform.windows().is_minimized(window)) return wgc_error(kWgcMinimized);

  const std::array<std::uint32_t, 1> levels{pf::d3d_feature_level::level_11_0};
  auto created = platform.dxgi().create_d3d11_device(pf::DxgiAdapterRef{}, driver_type,
                                                     pf::d3d11_create_flag::bgra_support, levels,
                                                     pf::kD3d11SdkVersion, true, true);
  if (!created) {
    return wgc_error("D3D11CreateDevice failed (D3D_DRIVER_TYPE(" + std::to_string(driver_type) +
                         "), feature-level 11.0 + BGRA)",
                     created.error());
  }
  pf::D3d11DeviceRef device = std::move(created->device);
  pf::D3d11ContextRef context = std::move(created->context);
  if (!device) return wgc_error("D3D11CreateDevice returned a None device");
  if (!context) return wgc_error("D3D11CreateDevice returned a None context");

  pf::GraphicsCapture& capture = platform.graphics_capture();
  auto dxgi_device = wgc_object(capture.query_dxgi_device(device), "ID3D11Device \xE2\x86\x92 IDXGIDevice cast");
  if (!dxgi_device) return std::unexpected(dxgi_device.error());
  auto inspectable = wgc_object(capture.create_direct3d11_device_from_dxgi_device(*dxgi_device),
                                "CreateDirect3D11DeviceFromDXGIDevice failed");
  if (!inspectable) return std::unexpected(inspectable.error());
  auto winrt_device = wgc_object((*inspectable)->query_direct3d_device(),
                                 "CreateDirect3D11DeviceFromDXGIDevice \xE2\x86\x92 IDirect3DDevice cast");
  if (!winrt_device) return std::unexpected(winrt_device.error());

  // The calling thread need not have entered COM: the first refusal enters
  // the multithreaded apartment's usage once and asks again.
  auto factory_answer = capture.capture_item_interop_factory();
  if (!factory_answer && factory_answer.error().value == pf::hresult::co_not_initialized) {
    (void)capture.co_increment_mta_usage();
    factory_answer = capture.capture_item_interop_factory();
  }
  auto interop = wgc_object(std::move(factory_answer), "IGraphicsCaptureItemInterop activation factory");
  if (!interop) return std::unexpected(interop.error());

  auto item = wgc_object((*interop)->create_for_window(window),
                         "IGraphicsCaptureItemInterop::CreateForWindow failed \xE2\x80\x94 requires Win10 1903+ and "
                         "the target window must exist");
  if (!item) return std::unexpected(item.error());
  auto size = (*item)->size();
  if (!size) return wgc_error("GraphicsCaptureItem::Size", size.error());
  if (size->width < 1 || size->height < 1) {
    return wgc_error("WGC item size is " + std::to_string(size->width) + "x" + std::to_string(size->height) +
                     " \xE2\x80\x94 target may be hidden/cloaked. Try restoring the window or use UIA.");
  }

  auto pool = wgc_object(capture.create_free_threaded_frame_pool(*winrt_device, pf::kWinRtPixelFormatB8G8R8A8, 2, *size),
                         "Direct3D11CaptureFramePool::CreateFreeThreaded");
  if (!pool) return std::unexpected(pool.error());
  auto session = wgc_object((*pool)->create_capture_session(*item), "Direct3D11CaptureFramePool::CreateCaptureSession");
  if (!session) return std::unexpected(session.error());

  // Switches newer systems have; an older system's missing interface or a
  // refused setting leaves the defaults.
  if (auto session3 = (*session)->query_session3(); session3 && *session3) {
    (void)(*session3)->set_is_border_required(false);
  }
  if (auto session2 = (*session)->query_session2(); session2 && *session2) {
    (void)(*session2)->set_is_cursor_capture_enabled(false);
  }

  if (const pf::HResult started = (*session)->start_capture(); started.failed()) {
    return wgc_error("GraphicsCaptureSession::StartCapture", started);
  }

  Clock& clock = platform.clock();
  const Clock::Steady deadline = clock.now() + kWgcFrameLimit;
  pf::CaptureFrameRef frame;
  for (;;) {
    if (clock.now() >= deadline) return wgc_error(kWgcNoFrame);
    auto next = (*pool)->try_get_next_frame();
    if (next && *next) {
      frame = std::move(*next);
      break;
    }
    clock.sleep_for(kWgcPollInterval);
  }

  auto surface = wgc_object(frame->surface(), "frame.Surface");
  if (!surface) return std::unexpected(surface.error());
  auto access = wgc_object((*surface)->query_dxgi_interface_access(),
                           "IDirect3DSurface \xE2\x86\x92 IDirect3DDxgiInterfaceAccess cast");
  if (!access) return std::unexpected(access.error());
  auto texture = wgc_object((*access)->get_texture2d(), "IDirect3DDxgiInterfaceAccess::GetInterface(ID3D11Texture2D)");
  if (!texture) return std::unexpected(texture.error());

  pf::Texture2dDesc desc = (*texture)->get_desc();
  desc.usage = pf::d3d11_usage::staging;
  desc.bind_flags = 0;
  desc.cpu_access_flags = pf::d3d11_cpu_access::read;
  desc.misc_flags = 0;
  auto staging_answer = device->create_texture2d(desc);
  if (!staging_answer) return wgc_error("CreateTexture2D(staging)", staging_answer.error());
  if (!*staging_answer) return wgc_error("CreateTexture2D returned a None texture");
  pf::D3d11TextureRef staging = std::move(*staging_answer);

  context->copy_resource(staging, *texture);
  auto mapped = context->map(staging, 0, pf::d3d11_map::read, 0);
  if (!mapped) return wgc_error("ID3D11DeviceContext::Map", mapped.error());
  WgcRawFrame raw;
  raw.width = desc.width;
  raw.height = desc.height;
  const std::size_t row_bytes = static_cast<std::size_t>(desc.width) * 4;
  raw.pixels.assign(row_bytes * desc.height, 0);
  // Rows lie RowPitch bytes apart, which may be more than their pixels.
  for (std::uint32_t y = 0; y < desc.height; ++y) {
    std::memcpy(raw.pixels.data() + y * row_bytes,
                mapped->data + static_cast<std::size_t>(y) * mapped->row_pitch, row_bytes);
  }
  context->unmap(staging, 0);

  (void)(*session)->close();
  (void)(*pool)->close();
  return raw;
}

CaptureResult<CapturedPixels> wgc_place_frame(pf::Platform& platform, pf::WindowId window, const WgcRawFrame& frame) {
  if (auto bad = wgc_check_pixels(frame.pixels, frame.width, frame.height)) return std::unexpected(std::move(*bad));
  auto bounds = window_capture_bounds(platform, window);
  if (!bounds) return std::unexpected(bounds.error());

  const ScreenRect window_rect{bounds->left, bounds->top, bounds->width, bounds->height};
  ScreenRect placed;
  if (std::int64_t{frame.width} == bounds->width && std::int64_t{frame.height} == bounds->height) {
    placed = window_rect;
  } else {
    bool matches = false;
    if (bounds->frame) {
      const pf::Rect& f = *bounds->frame;
      const std::int64_t fw = std::int64_t{f.right} - f.left;
      const std::int64_t fh = std::int64_t{f.bottom} - f.top;
      matches = fw > 0 && fh > 0 && visible_capture_rect(*bounds) != window_rect && fw == frame.width &&
                fh == frame.height;
      if (matches) placed = ScreenRect{f.left, f.top, static_cast<std::int32_t>(fw), static_cast<std::int32_t>(fh)};
    }
    if (!matches) return wgc_error("WGC frame dimensions do not match current window bounds");
  }

  // The placed rectangle in the window's role: the frame bounds less their
  // one-pixel border when they lie inside it.
  const ScreenRect visible =
      visible_capture_rect(WindowCaptureBounds{placed.x, placed.y, placed.width, placed.height, bounds->frame});
  if (visible == placed) {
    return CapturedPixels{frame.pixels, frame.width, frame.height, placed};
  }
  CapturedPixels cropped{copy_pixel_rows(frame.pixels, placed, visible), static_cast<std::uint32_t>(visible.width),
                         static_cast<std::uint32_t>(visible.height), visible};
  if (auto bad = wgc_check_pixels(cropped.pixels, cropped.width, cropped.height)) return std::unexpected(std::move(*bad));
  return cropped;
}

CaptureResult<CapturedPixels> wgc_capture_window(pf::Platform& platform, pf::WindowId window) {
  auto attempt = [&](std::uint32_t driver_type) -> CaptureResult<CapturedPixels> {
    auto raw = wgc_grab_frame(platform, window, driver_type);
    if (!raw) return std::unexpected(raw.error());
    return wgc_place_frame(platform, window, *raw);
  };
  auto hardware = attempt(pf::d3d_driver_type::hardware);
  if (hardware) return hardware;
  auto software = attempt(pf::d3d_driver_type::warp);
  if (software) return software;
  return wgc_error("hardware WGC failed: " + hardware.error().message() +
                   "; software WGC failed: " + software.error().message());
}

}  // namespace zor::driver::platform_windows::capture
