#pragma once

// Graphics capture on the simulated desktop. An item made for a window
// reports the size its `wgc` fixture names; once its session is started a
// frame pool hands out, after the fixture's number of empty polls, frames of
// the window's own content as the compositor holds it (gpu_only content
// shows, `black` content is black, whatever covers the window), the size of
// the item. A `not_composed` window never delivers a frame. Activation
// factories are refused with CO_E_NOTINITIALIZED on a thread that is in no
// COM apartment and has not called CoIncrementMTAUsage.
//
// Every object counts among the desktop's live capture objects
// (`CaptureSide::live_objects`).
//
// Each operation consults the fault plan under its own call name
// ("query_dxgi_device", "create_direct3d11_device_from_dxgi_device",
// "query_direct3d_device", "capture_item_interop_factory",
// "co_increment_mta_usage", "create_for_window" and "capture_item_size"
// (aimed at the window), "create_free_threaded_frame_pool",
// "create_capture_session", "query_capture_session2",
// "query_capture_session3", "set_is_cursor_capture_enabled",
// "set_is_border_required", "start_capture", "try_get_next_frame",
// "close_capture_session", "close_frame_pool", "frame_surface",
// "query_dxgi_interface_access", "get_texture2d"): `fail` answers the
// HRESULT; `null` a null object, a 0 × 0 item, no frame for that poll, or
// S_OK without effect (a session reported started never delivers).

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "common/json.h"
#include "platform/graphics_capture.h"
#include "platform/sim/world.h"

namespace zor::platform::sim {

// What tests read of graphics capture. Shared with the objects handed out.
struct GraphicsCaptureCounts {
  std::atomic<std::uint64_t> mta_increments{0};     // CoIncrementMTAUsage calls
  std::atomic<std::uint64_t> sessions_started{0};
  std::atomic<std::uint64_t> sessions_closed{0};    // Close on a session
  std::atomic<std::uint64_t> pools_closed{0};       // Close on a frame pool
  std::atomic<std::uint64_t> polls{0};              // TryGetNextFrame calls
};

class SimGraphicsCapture final : public GraphicsCapture {
 public:
  explicit SimGraphicsCapture(World& world);

  HrResult<DxgiDeviceRef> query_dxgi_device(const D3d11DeviceRef& device) override;
  HrResult<WinRtObjectRef> create_direct3d11_device_from_dxgi_device(const DxgiDeviceRef& device) override;
  HrResult<CaptureItemInteropRef> capture_item_interop_factory() override;
  HResult co_increment_mta_usage() override;
  HrResult<CaptureFramePoolRef> create_free_threaded_frame_pool(const WinRtDirect3DDeviceRef& device,
                                                                std::int32_t pixel_format, std::int32_t buffers,
                                                                SizeInt32 size) override;

  const GraphicsCaptureCounts& counts() const { return *counts_; }
  // Whether the calling thread has called CoIncrementMTAUsage (on any
  // simulated desktop: the state belongs to the thread).
  static bool thread_has_mta_usage();

 private:
  World& world_;
  std::shared_ptr<GraphicsCaptureCounts> counts_;
};

// A window's `wgc` field: `item_size` ("window", the default; "frame";
// "empty"; or [width, height]), `first_frame_after` (polls without a frame
// before the first one, 0 by default; "never"), `older_os` (false).
std::expected<void, std::string> read_window_wgc(WindowState& window, const Json& value, const std::string& path);

}  // namespace zor::platform::sim
