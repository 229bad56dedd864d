#pragma once

// Desktop duplication of the one monitor a screen rectangle covers: every
// call builds its own factory, device and duplication, copies one presented
// frame of the monitor into memory and releases everything before it
// returns; nothing is cached between calls and no lock is taken (window
// capture holds `capture_lock` around it).

#include <cstdint>
#include <vector>

#include "driver/platform-windows/capture/records.h"
#include "platform/dxgi.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::capture {

// The copied monitor: top-down rows packed without gaps, width × 4 bytes
// each, bytes B, G, R, A; the output's desktop coordinates; the size of the
// acquired desktop texture. Callers check that the rectangle's size equals
// width and height before placing the pixels by it.
struct DuplicatedOutput {
  std::vector<std::uint8_t> pixels;
  platform::Rect output_rect;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// An acquired desktop image, its frame still held by the duplication.
struct AcquiredDesktopFrame {
  platform::D3d11TextureRef texture;
  platform::Texture2dDesc desc;
};

// How long a duplication waits for a presented frame, and how long one
// AcquireNextFrame may wait.
inline constexpr std::uint32_t kDuplicationFrameLimitMs = 1000;
inline constexpr std::uint32_t kDuplicationFrameWaitMs = 250;

// Copies the current image of the one attached monitor that `rect` (left,
// top, right, bottom) covers entirely and intersects alone. Errors are
// "DXGI duplication: …" messages, with the system call's HRESULT as the
// cause where one failed.
CaptureResult<DuplicatedOutput> dxgi_duplicate_region(platform::Platform& platform, platform::Rect rect);

// Waits (on the platform's clock, at most 1000 ms, at most 250 ms per
// AcquireNextFrame) for a frame that presents a new desktop image; frames
// that only move the pointer are released and waited past. On success the
// frame stays acquired; on failure it has been released.
CaptureResult<AcquiredDesktopFrame> acquire_desktop_frame(platform::Platform& platform,
                                                          platform::DxgiOutputDuplication& duplication);

// A CPU-readable copy target shaped like the acquired texture.
CaptureResult<platform::D3d11TextureRef> create_staging_texture(platform::D3d11Device& device,
                                                                const platform::Texture2dDesc& acquired);

// Maps the staging texture and copies its rows (width × 4 bytes each, read
// row by row from the mapped row pitch) into a packed buffer.
CaptureResult<std::vector<std::uint8_t>> read_staging_pixels(platform::D3d11DeviceContext& context,
                                                             const platform::D3d11TextureRef& staging,
                                                             std::uint32_t width, std::uint32_t height);

// ReleaseFrame, its failure ignored.
void release_duplicated_frame(platform::DxgiOutputDuplication& duplication);

}  // namespace zor::driver::platform_windows::capture
