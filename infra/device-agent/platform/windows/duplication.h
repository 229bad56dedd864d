#pragma once

// The screen stream's desktop duplication of the primary monitor: a
// Direct3D 11 device on the default adapter, the adapter's output at
// (0, 0), and its duplication, which hands out the desktop image only when
// it changed. One object lives as long as the stream's grabber; inside it the
// duplication is made again after the desktop takes it away (a mode change,
// the secure desktop) and the staging texture is replaced when the desktop's
// size changes.
//
// Unlike the driver's one-shot capture of a region (which builds and
// releases its objects on every call), this keeps its objects between
// frames; both reach the desktop only through the seam's DXGI facility.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "infra/device-agent/platform/desktop_platform.h"
#include "platform/dxgi.h"

namespace zor::platform {
class Platform;
}

namespace zor::infra::device_agent::platform {

// A wait in whole milliseconds as AcquireNextFrame takes it: rounded down,
// at most 4,294,967,295; a negative wait is 0.
std::uint32_t duplication_wait_ms(std::chrono::nanoseconds wait);

class DesktopDuplication final : public ScreenDuplication {
 public:
  // Takes the objects start_screen_duplication obtained; the seam must
  // outlive the object.
  DesktopDuplication(zor::platform::Platform& platform, zor::platform::D3d11DeviceRef device,
                     zor::platform::D3d11ContextRef context, zor::platform::DxgiOutput1Ref output,
                     zor::platform::DxgiDuplicationRef duplication);

  // Makes the duplication again when it was lost (sleeping the whole wait
  // without a frame while that fails), then waits for a frame. The first
  // frame of each new duplication is copied even without a new desktop
  // image; later ones only with one (a pointer-only frame gives nothing).
  // OSErrors: "AcquireNextFrame", "the frame is not a texture",
  // "CreateTexture2D", "no texture", "Map". Every acquired frame is
  // released, every mapped texture unmapped, on every path.
  std::expected<std::optional<ScreenPicture>, shared::AgentError> acquire_frame(
      std::chrono::nanoseconds wait) override;

 private:
  std::expected<std::optional<ScreenPicture>, shared::AgentError> copy_frame(
      const zor::platform::DxgiOutputDuplication::AcquiredFrame& frame);
  // The held frame's dirty and move rectangles (both ends) clipped to the
  // picture; none when either cannot be read.
  std::optional<std::vector<PictureRect>> changed_rects(const ScreenPicture& picture);

  zor::platform::Platform& platform_;
  // Released in reverse order: staging texture, duplication, output,
  // context, device.
  zor::platform::D3d11DeviceRef device_;
  zor::platform::D3d11ContextRef context_;
  zor::platform::DxgiOutput1Ref output_;
  zor::platform::DxgiDuplicationRef duplication_;  // null while lost
  zor::platform::D3d11TextureRef staging_;         // null until the first copy
  std::uint32_t staging_width_ = 0;
  std::uint32_t staging_height_ = 0;
  bool fresh_ = true;  // no frame delivered yet from this duplication
  // The picture handed out last is the desktop image of the frame acquired
  // last: the next frame's dirty and move rectangles are relative to it.
  bool chained_ = false;
  // The picture handed out last, which a chained frame's changed
  // rectangles update.
  std::vector<std::uint8_t> last_rgb_;
  std::uint32_t last_width_ = 0;
  std::uint32_t last_height_ = 0;
};

// The primary monitor's duplication: a hardware device with BGRA support
// on the default adapter, that adapter's first output attached to the
// desktop with its top-left corner at (0, 0), duplicated with the device.
// Null on any failure (no device, the primary monitor on another adapter,
// duplication refused); whatever was obtained is released.
std::unique_ptr<ScreenDuplication> start_screen_duplication(zor::platform::Platform& platform);

}  // namespace zor::infra::device_agent::platform
