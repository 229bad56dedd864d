#pragma once

// The compositor and DXGI duplication of the simulated desktop, with what
// tests read back of them (`CaptureSide`).
//
// Outputs stand over the desktop's monitors (`World::monitor_list`): the
// fixture's "adapters" section lists adapters with their outputs, each naming
// a monitor by its index; without it there is one adapter with one attached,
// unrotated output per monitor. A frame shows the composed monitor
// (`World::compose_screen`) without the windows whose display affinity
// excludes them from capture, as it is when the frame is acquired.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "platform/compositor.h"
#include "platform/dxgi.h"
#include "platform/sim/world.h"

namespace zor::platform::sim {

// What an output presents while duplicated: a new desktop image at once;
// only pointer updates (each AcquireNextFrame waits its whole timeout, then
// hands out a frame without a desktop image); nothing (each waits its whole
// timeout and fails with DXGI_ERROR_WAIT_TIMEOUT); or a new desktop image
// only when the composed monitor differs from the last image this
// duplication handed out (its first acquire always has one; otherwise the
// call waits its whole timeout and fails with DXGI_ERROR_WAIT_TIMEOUT), as
// a desktop where nothing animates presents. A "changes" duplication keeps
// one desktop image, recomposes it only where the windows changed since
// its last acquire (platform/sim/internal/damage.h), reports the rectangles whose
// pixels differ as the frame's dirty rectangles, and hands out a frame
// with only a pointer update when the cursor alone moved; while nothing
// changed it looks again every few milliseconds of its timeout.
enum class Presentation : std::uint8_t { frames, pointer_only, none, changes };

struct SimOutputSpec {
  std::size_t monitor = 0;  // index into World::monitor_list()
  bool attached = true;
  std::uint32_t rotation = dxgi_rotation::identity;
  Presentation presentation = Presentation::frames;
  bool protected_content = false;  // frames report protected content masked out
  std::uint32_t format = dxgi_format::b8g8r8a8_unorm;  // the desktop texture's format
};

// Shared with the objects the desktop hands out, which may outlive it.
struct CaptureState {
  // Guarded by World::mutex (fixture state).
  bool exclusion_supported = true;  // false: a system before Windows 10 2004
  std::optional<std::vector<std::vector<SimOutputSpec>>> adapters;  // absent: one output per monitor

  // Guarded by `mutex` (the objects' own state, reachable without the world).
  std::mutex mutex;
  std::set<std::pair<std::uint32_t, std::uint32_t>> duplicated;  // (adapter, output) duplicated now
  std::vector<std::uint32_t> acquire_timeouts;                   // every AcquireNextFrame's timeout, the latest 4096
  std::uint64_t dwm_flushes = 0;
  // What "changes" duplications recomposed: the latest acquire's
  // rectangles (monitor pixels) and every acquire's pixels so far.
  std::vector<Rect> repainted;
  std::uint64_t pixels_repainted = 0;

  std::atomic<std::int64_t> live_objects{0};
  std::atomic<std::uint64_t> frames_acquired{0};  // AcquireNextFrame calls that handed out a frame
  std::atomic<std::uint64_t> release_frame_calls{0};
  std::atomic<std::int64_t> frames_held{0};
  std::atomic<std::uint64_t> textures_created{0};  // CreateTexture2D successes
  // Display mode changes so far: a duplication made before the latest one
  // answers DXGI_ERROR_ACCESS_LOST from then on.
  std::atomic<std::uint64_t> mode_changes{0};
};

// The capture state of a world, made on first use (the caller holds the
// world's lock for writing, or has not shared the world yet).
CaptureState& capture_state(World& world);

class SimCompositor final : public Compositor {
 public:
  explicit SimCompositor(World& world);

  OsResult<void> set_window_display_affinity(WindowId window, std::uint32_t affinity) override;
  HResult flush() override;
  RegionBox window_region_box(WindowId window) override;

 private:
  World& world_;
  std::shared_ptr<CaptureState> state_;
};

class SimDxgi final : public Dxgi {
 public:
  explicit SimDxgi(World& world);

  HrResult<DxgiFactoryRef> create_factory1() override;
  HrResult<CreatedDevice> create_d3d11_device(const DxgiAdapterRef& adapter, std::uint32_t driver_type,
                                              std::uint32_t flags, std::span<const std::uint32_t> feature_levels,
                                              std::uint32_t sdk_version, bool want_device, bool want_context) override;

 private:
  World& world_;
  std::shared_ptr<CaptureState> state_;
};

// A texture of the desktop's devices holding `pixels` (width x height, rows
// packed), as a graphics-capture frame hands one out: it copies into a
// staging texture of any device of this desktop. The world's capture state
// must exist.
D3d11TextureRef make_frame_texture(World& world, std::uint32_t width, std::uint32_t height,
                                   std::span<const ScreenPixel> pixels);

// IDXGIDevice::GetAdapter of a device of this desktop: the adapter it was
// made on, the default one (index 0) for a device made with a driver type
// alone. E_INVALIDARG for a device of no simulated desktop; E_FAIL once
// the desktop is gone.
HrResult<DxgiAdapterRef> device_adapter(const D3d11DeviceRef& device);

// What tests read of the compositor and of duplication.
class CaptureSide {
 public:
  explicit CaptureSide(World& world);

  // The window's display affinity; nothing for a window that is not live.
  std::optional<std::uint32_t> display_affinity(WindowId window) const;
  // Successful DwmFlush calls so far.
  std::uint64_t dwm_flushes() const;
  // DXGI and Direct3D objects alive now, wherever they are held.
  std::int64_t live_objects() const;
  // Frames handed out by AcquireNextFrame so far, ReleaseFrame calls so far
  // (failed ones included), and frames acquired and not released now.
  std::uint64_t frames_acquired() const;
  std::uint64_t release_frame_calls() const;
  std::int64_t frames_held() const;
  // The timeout of every AcquireNextFrame call so far, in milliseconds.
  std::vector<std::uint32_t> acquire_timeouts() const;
  // Textures made by CreateTexture2D so far.
  std::uint64_t textures_created() const;
  // The rectangles (in the monitor's pixels) the latest AcquireNextFrame of
  // a "changes" duplication recomposed, and the pixels all of them
  // recomposed so far.
  std::vector<Rect> repainted() const;
  std::uint64_t pixels_repainted() const;

 private:
  World& world_;
  std::shared_ptr<CaptureState> state_;
};

// The fixture's "compositor" section: `exclude_from_capture` (false: the
// system predates Windows 10 version 2004 and refuses
// WDA_EXCLUDEFROMCAPTURE).
std::expected<void, std::string> read_compositor_fixture(World& world, const Json& section);

// The fixture's "adapters" section: adapters in enumeration order, each
// `{"outputs": [...]}`, an output `monitor` (an index into the monitors,
// required), `attached` (true), `rotation` (1, identity; 0 to 4),
// `presentation` ("frames", "pointer_only", "none"), `protected_content`
// (false) and `format` (87, B8G8R8A8_UNORM). `presentation` may also be
// "changes".
std::expected<void, std::string> read_adapters_fixture(World& world, const Json& section);

// A window's `region` field: [left, top, right, bottom] in window
// coordinates (an empty box is a null region).
std::expected<void, std::string> read_window_region(WindowState& window, const Json& value, const std::string& path);

}  // namespace zor::platform::sim
