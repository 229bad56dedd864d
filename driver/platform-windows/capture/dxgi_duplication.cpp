#include "driver/platform-windows/capture/dxgi_duplication.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace zor::driver::platform_windows::capture {
namespace {

namespace pf = zor::platform;

constexpr std::string_view kDup = "DXGI duplication: ";

CaptureError dup_error(std::string_view what) { return CaptureError(std::string(kDup) + std::string(what)); }
CaptureError dup_error(std::string_view what, pf::HResult cause) {
  return CaptureError(std::string(kDup) + std::string(what), cause);
}

constexpr pf::HResult kDupNullPointer{pf::hresult::invalid_pointer};

// An output that can be duplicated: attached to the desktop.
struct DupCandidate {
  pf::DxgiAdapterRef adapter;
  pf::DxgiOutputRef output;
  pf::DxgiOutputDesc desc;
};

bool dup_rects_intersect(const pf::Rect& a, const pf::Rect& b) {
  return std::max(a.left, b.left) < std::min(a.right, b.right) && std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

bool dup_rect_contains(const pf::Rect& outer, const pf::Rect& inner) {
  return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
         outer.bottom >= inner.bottom;
}

// Releases the acquired frame when it goes, unless disarmed.
class DupHeldFrame {
 public:
  explicit DupHeldFrame(pf::DxgiOutputDuplication& duplication) : duplication_(&duplication) {}
  ~DupHeldFrame() { release(); }
  DupHeldFrame(const DupHeldFrame&) = delete;
  DupHeldFrame& operator=(const DupHeldFrame&) = delete;
  void release() {
    if (auto* duplication = std::exchange(duplication_, nullptr)) release_duplicated_frame(*duplication);
  }
  // The frame stays acquired: someone else releases it.
  void keep() { duplication_ = nullptr; }

 private:
  pf::DxgiOutputDuplication* duplication_;
};

}  // namespace

void release_duplicated_frame(pf::DxgiOutputDuplication& duplication) { (void)duplication.release_frame(); }

CaptureResult<AcquiredDesktopFrame> acquire_desktop_frame(pf::Platform& platform,
                                                          pf::DxgiOutputDuplication& duplication) {
  Clock& clock = platform.clock();
  const auto limit = std::chrono::milliseconds(kDuplicationFrameLimitMs);
  const Clock::Steady deadline = clock.now() + limit;
  for (;;) {
    const Clock::Steady now = clock.now();
    if (now >= deadline) {
      return std::unexpected(
          dup_error("no presented desktop frame within " + std::to_string(kDuplicationFrameLimitMs) + " ms"));
    }
    const auto remaining_ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    // Under a millisecond left still waits one.
    const auto wait = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(remaining_ms, 1, std::int64_t{kDuplicationFrameWaitMs}));

    auto acquired = duplication.acquire_next_frame(wait);
    if (!acquired) {
      if (acquired.error().value == pf::dxgi_error::wait_timeout) continue;
      return std::unexpected(
          dup_error("AcquireNextFrame failed: " + system_error_text(platform.errors(), acquired.error())));
    }
    pf::DxgiResourceRef resource = std::move(acquired->resource);
    const pf::DxgiFrameInfo& info = acquired->info;
    if (info.last_present_time == 0) {
      // Only the pointer moved: no new desktop image yet.
      release_duplicated_frame(duplication);
      resource.reset();
      continue;
    }
    DupHeldFrame held(duplication);
    if (info.protected_content_masked_out) {
      return std::unexpected(dup_error("protected content is masked out of the frame"));
    }
    if (!resource) {
      return std::unexpected(dup_error("AcquireNextFrame returned no desktop resource"));
    }
    auto texture = resource->query_texture2d();
    if (!texture) {
      return std::unexpected(dup_error("desktop resource is not a 2D texture", texture.error()));
    }
    if (!*texture) {
      return std::unexpected(dup_error("desktop resource is not a 2D texture"));
    }
    const pf::Texture2dDesc desc = (*texture)->get_desc();
    if (desc.width == 0 || desc.height == 0) {
      return std::unexpected(dup_error("acquired an empty desktop texture"));
    }
    resource.reset();
    held.keep();  // the caller releases the frame
    return AcquiredDesktopFrame{std::move(*texture), desc};
  }
}

CaptureResult<pf::D3d11TextureRef> create_staging_texture(pf::D3d11Device& device, const pf::Texture2dDesc& acquired) {
  pf::Texture2dDesc desc = acquired;
  desc.mip_levels = 1;
  desc.array_size = 1;
  desc.usage = pf::d3d11_usage::staging;
  desc.bind_flags = 0;
  desc.cpu_access_flags = pf::d3d11_cpu_access::read;
  desc.misc_flags = 0;
  auto texture = device.create_texture2d(desc);
  if (!texture) return std::unexpected(dup_error("CreateTexture2D(staging) failed", texture.error()));
  if (!*texture) return std::unexpected(dup_error("CreateTexture2D returned no texture"));
  return std::move(*texture);
}

CaptureResult<std::vector<std::uint8_t>> read_staging_pixels(pf::D3d11DeviceContext& context,
                                                             const pf::D3d11TextureRef& staging, std::uint32_t width,
                                                             std::uint32_t height) {
  auto mapped = context.map(staging, 0, pf::d3d11_map::read, 0);
  if (!mapped) return std::unexpected(dup_error("ID3D11DeviceContext::Map(staging) failed", mapped.error()));
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
  std::vector<std::uint8_t> pixels(row_bytes * height);
  // Row by row: the mapped rows are `row_pitch` bytes apart, which may be
  // more than a row's pixels.
  const auto* source = reinterpret_cast<const std::uint8_t*>(mapped->data);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::memcpy(pixels.data() + y * row_bytes, source + static_cast<std::size_t>(y) * mapped->row_pitch, row_bytes);
  }
  context.unmap(staging, 0);
  return pixels;
}

CaptureResult<DuplicatedOutput> dxgi_duplicate_region(pf::Platform& platform, pf::Rect rect) {
  if (rect.left >= rect.right || rect.top >= rect.bottom) {
    return std::unexpected(dup_error("window rectangle is empty"));
  }
  auto& dxgi = platform.dxgi();
  auto factory = dxgi.create_factory1();
  if (!factory) return std::unexpected(dup_error("CreateDXGIFactory1 failed", factory.error()));
  if (!*factory) return std::unexpected(dup_error("CreateDXGIFactory1 failed", kDupNullPointer));

  // Every attached output, adapters by index and outputs by index within
  // an adapter.
  std::vector<DupCandidate> candidates;
  for (std::uint32_t a = 0;; ++a) {
    auto adapter = (*factory)->enum_adapters1(a);
    if (!adapter || !*adapter) break;
    for (std::uint32_t o = 0;; ++o) {
      auto output = (*adapter)->enum_outputs(o);
      if (!output || !*output) break;
      auto desc = (*output)->get_desc();
      if (!desc) return std::unexpected(dup_error("IDXGIOutput::GetDesc failed", desc.error()));
      if (!desc->attached_to_desktop) continue;
      candidates.push_back(DupCandidate{*adapter, std::move(*output), std::move(*desc)});
    }
  }

  // The one output the rectangle meets, which it must cover entirely.
  std::optional<std::size_t> chosen_index;
  bool ambiguous = false;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!dup_rects_intersect(candidates[i].desc.desktop_coordinates, rect)) continue;
    if (chosen_index) {
      ambiguous = true;
      break;
    }
    chosen_index = i;
  }
  if (!chosen_index || ambiguous || !dup_rect_contains(rect, candidates[*chosen_index].desc.desktop_coordinates)) {
    return std::unexpected(dup_error("the window rectangle does not cover exactly one monitor"));
  }
  DupCandidate chosen = std::move(candidates[*chosen_index]);
  candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(*chosen_index));

  static constexpr std::array<std::uint32_t, 1> kLevels{pf::d3d_feature_level::level_11_0};
  auto created = dxgi.create_d3d11_device(chosen.adapter, pf::d3d_driver_type::unknown,
                                          pf::d3d11_create_flag::bgra_support, kLevels, pf::kD3d11SdkVersion, true,
                                          true);
  if (!created) return std::unexpected(dup_error("D3D11CreateDevice failed", created.error()));
  pf::D3d11DeviceRef device = std::move(created->device);
  pf::D3d11ContextRef context = std::move(created->context);
  if (!device) return std::unexpected(dup_error("D3D11CreateDevice returned no device"));
  if (!context) return std::unexpected(dup_error("D3D11CreateDevice returned no context"));

  auto output1 = chosen.output->query_output1();
  if (!output1) return std::unexpected(dup_error("output does not support IDXGIOutput1", output1.error()));
  if (!*output1) return std::unexpected(dup_error("output does not support IDXGIOutput1", kDupNullPointer));

  auto duplication = (*output1)->duplicate_output(device);
  constexpr std::string_view kDuplicateFailed =
      "DuplicateOutput failed (output already duplicated, protected content, or a remote session)";
  if (!duplication) return std::unexpected(dup_error(kDuplicateFailed, duplication.error()));
  if (!*duplication) return std::unexpected(dup_error(kDuplicateFailed, kDupNullPointer));

  if ((*duplication)->get_desc().rotation != pf::dxgi_rotation::identity) {
    return std::unexpected(dup_error("rotated outputs are not supported"));
  }

  auto frame = acquire_desktop_frame(platform, **duplication);
  if (!frame) return std::unexpected(std::move(frame.error()));
  // From here the frame is held; every way out releases it.
  std::optional<DupHeldFrame> held(std::in_place, **duplication);
  if (frame->desc.format != pf::dxgi_format::b8g8r8a8_unorm) {
    return std::unexpected(dup_error("unexpected desktop pixel format DXGI_FORMAT(" +
                                     std::to_string(frame->desc.format) + ")"));
  }
  auto staging = create_staging_texture(*device, frame->desc);
  if (!staging) return std::unexpected(std::move(staging.error()));
  context->copy_resource(*staging, frame->texture);
  auto pixels = read_staging_pixels(*context, *staging, frame->desc.width, frame->desc.height);
  if (!pixels) return std::unexpected(std::move(pixels.error()));

  DuplicatedOutput result{std::move(*pixels), chosen.desc.desktop_coordinates, frame->desc.width,
                          frame->desc.height};
  // Released in this order: the staging texture, the desktop texture, the
  // frame, the duplication, IDXGIOutput1, the context, the device, the
  // chosen output and its adapter, the other candidates, the factory.
  staging->reset();
  frame->texture.reset();
  held.reset();
  duplication->reset();
  output1->reset();
  context.reset();
  device.reset();
  chosen.output.reset();
  chosen.adapter.reset();
  candidates.clear();
  factory->reset();
  return result;
}

}  // namespace zor::driver::platform_windows::capture
