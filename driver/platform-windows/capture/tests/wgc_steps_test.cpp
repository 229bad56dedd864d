#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/clock.h"
#include "common/json.h"
#include "driver/platform-windows/capture/wgc.h"
#include "platform/sim/desktop.h"
#include "platform/sim/dxgi.h"

namespace zor::driver::platform_windows::capture {
namespace {

using platform::HResult;
using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultTarget;
using platform::sim::SimDesktop;

constexpr WindowId kStepWindow{0x500};
constexpr std::int32_t kStepAccessDenied = static_cast<std::int32_t>(0x80070005u);
constexpr std::int32_t kStepNoInterface = static_cast<std::int32_t>(0x80004002u);
constexpr std::int32_t kStepPointer = static_cast<std::int32_t>(0x80004003u);

std::unique_ptr<SimDesktop> step_desktop(ManualClock& clock) {
  const Json fixture{{"monitors", Json::array({Json{{"rect", {0, 0, 800, 600}}, {"primary", true}}})},
                     {"processes", Json::array({Json{{"pid", 100}, {"image", "C:\\Apps\\app.exe"}}})},
                     {"windows", Json::array({Json{{"id", "app"},
                                                   {"hwnd", kStepWindow.value},
                                                   {"class", "App"},
                                                   {"pid", 100},
                                                   {"rect", {100, 100, 300, 250}},
                                                   {"content", {{"fill", "#204060"}}}}})}};
  auto desktop = SimDesktop::from_json(fixture, clock);
  EXPECT_TRUE(desktop.has_value()) << (desktop ? "" : desktop.error());
  return desktop ? std::move(*desktop) : nullptr;
}

const std::string kStepNoFrame =
    "WGC TryGetNextFrame returned no frame within 1500 ms \u2014 DWM may not be compositing this window "
    "(cloaked / not actually rendered). Fall through to screen-region BitBlt.";

// Every step of one graphics-capture attempt failing on its own: the
// step's text, the HRESULT as its cause (E_POINTER for a missing object
// where the step has a cause), and nothing left alive.
TEST(WgcSteps, EachFailingStepHasItsText) {
  struct Row {
    Call call;
    FaultAction action;
    std::string text;
    std::optional<std::int32_t> cause;
  };
  const FaultAction denied = FaultAction::fail_hresult(kStepAccessDenied);
  const Row rows[] = {
      {Call::create_device_on_adapter, denied,
       "D3D11CreateDevice failed (D3D_DRIVER_TYPE(1), feature-level 11.0 + BGRA)", kStepAccessDenied},
      {Call::create_device_on_adapter, FaultAction::null_result(), "D3D11CreateDevice returned a None device",
       std::nullopt},
      {Call::query_dxgi_device, FaultAction::fail_hresult(kStepNoInterface), "ID3D11Device \u2192 IDXGIDevice cast",
       kStepNoInterface},
      {Call::query_dxgi_device, FaultAction::null_result(), "ID3D11Device \u2192 IDXGIDevice cast", kStepPointer},
      {Call::create_direct3d11_device_from_dxgi_device, denied, "CreateDirect3D11DeviceFromDXGIDevice failed",
       kStepAccessDenied},
      {Call::create_direct3d11_device_from_dxgi_device, FaultAction::null_result(),
       "CreateDirect3D11DeviceFromDXGIDevice failed", kStepPointer},
      {Call::query_direct3d_device, FaultAction::fail_hresult(kStepNoInterface),
       "CreateDirect3D11DeviceFromDXGIDevice \u2192 IDirect3DDevice cast", kStepNoInterface},
      {Call::capture_item_interop_factory, denied, "IGraphicsCaptureItemInterop activation factory", kStepAccessDenied},
      {Call::create_for_window, denied,
       "IGraphicsCaptureItemInterop::CreateForWindow failed \u2014 requires Win10 1903+ and the target window must "
       "exist",
       kStepAccessDenied},
      {Call::capture_item_size, denied, "GraphicsCaptureItem::Size", kStepAccessDenied},
      {Call::capture_item_size, FaultAction::null_result(),
       "WGC item size is 0x0 \u2014 target may be hidden/cloaked. Try restoring the window or use UIA.", std::nullopt},
      {Call::create_free_threaded_frame_pool, denied, "Direct3D11CaptureFramePool::CreateFreeThreaded",
       kStepAccessDenied},
      {Call::create_capture_session, denied, "Direct3D11CaptureFramePool::CreateCaptureSession", kStepAccessDenied},
      {Call::start_capture, denied, "GraphicsCaptureSession::StartCapture", kStepAccessDenied},
      // A session that never delivers, and a pool whose every poll fails:
      // both wait out the 1500 ms.
      {Call::start_capture, FaultAction::null_result(), kStepNoFrame, std::nullopt},
      {Call::try_get_next_frame, denied, kStepNoFrame, std::nullopt},
      {Call::frame_surface, denied, "frame.Surface", kStepAccessDenied},
      {Call::query_dxgi_interface_access, FaultAction::null_result(),
       "IDirect3DSurface \u2192 IDirect3DDxgiInterfaceAccess cast", kStepPointer},
      {Call::query_dxgi_interface_access, FaultAction::fail_hresult(kStepNoInterface),
       "IDirect3DSurface \u2192 IDirect3DDxgiInterfaceAccess cast", kStepNoInterface},
      {Call::get_texture2d, denied, "IDirect3DDxgiInterfaceAccess::GetInterface(ID3D11Texture2D)", kStepAccessDenied},
      {Call::create_texture2d, denied, "CreateTexture2D(staging)", kStepAccessDenied},
      {Call::create_texture2d, FaultAction::null_result(), "CreateTexture2D returned a None texture", std::nullopt},
      {Call::map_subresource, denied, "ID3D11DeviceContext::Map", kStepAccessDenied},
  };
  for (const Row& row : rows) {
    const std::string what = std::string(platform::sim::call_name(row.call)) +
                             (row.action.kind == FaultAction::Kind::null_result ? " (null)" : " (fail)");
    SCOPED_TRACE(what);
    ManualClock clock;
    auto desktop = step_desktop(clock);
    ASSERT_TRUE(desktop);
    desktop->faults().add({.call = row.call, .action = row.action});
    const auto start = clock.now();
    auto got = wgc_grab_frame(*desktop, kStepWindow, platform::d3d_driver_type::hardware);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), row.text);
    EXPECT_EQ(got.error().hresult(), row.cause ? std::optional<HResult>(HResult{*row.cause}) : std::nullopt);
    if (row.text == kStepNoFrame) {
      EXPECT_GE(clock.now() - start, kWgcFrameLimit);
    }
    EXPECT_EQ(desktop->capture_side().live_objects(), 0);
  }
}

// The steps whose failure is ignored: the session's switches on a system
// without them, the multithreaded-apartment call, and the closes at the
// end. The frame still comes.
TEST(WgcSteps, IgnoredStepsDoNotStopTheCapture) {
  const Call ignored[] = {Call::query_capture_session2,        Call::query_capture_session3,
                          Call::set_is_cursor_capture_enabled, Call::set_is_border_required,
                          Call::close_capture_session,         Call::close_frame_pool,
                          Call::co_increment_mta_usage};
  for (const Call call : ignored) {
    for (const FaultAction action : {FaultAction::fail_hresult(kStepAccessDenied), FaultAction::null_result()}) {
      SCOPED_TRACE(std::string(platform::sim::call_name(call)));
      ManualClock clock;
      auto desktop = step_desktop(clock);
      ASSERT_TRUE(desktop);
      desktop->faults().add({.call = call, .action = action});
      auto got = wgc_capture_window(*desktop, kStepWindow);
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(got->screen_rect, (ScreenRect{101, 101, 198, 148}));
      EXPECT_EQ(desktop->capture_side().live_objects(), 0);
    }
  }
}

// A step failing on both devices: both texts; on the hardware one only,
// the WARP attempt captures; a rule aimed at another window leaves this
// one alone.
TEST(WgcSteps, HardwareThenWarp) {
  {
    ManualClock clock;
    auto desktop = step_desktop(clock);
    ASSERT_TRUE(desktop);
    desktop->faults().add({.call = Call::create_for_window,
                           .target = FaultTarget::window(kStepWindow),
                           .action = FaultAction::fail_hresult(kStepAccessDenied)});
    auto got = wgc_capture_window(*desktop, kStepWindow);
    ASSERT_FALSE(got.has_value());
    const std::string step =
        "IGraphicsCaptureItemInterop::CreateForWindow failed \u2014 requires Win10 1903+ and the target window must "
        "exist";
    EXPECT_EQ(got.error().message(), "hardware WGC failed: " + step + "; software WGC failed: " + step);
  }
  {
    ManualClock clock;
    auto desktop = step_desktop(clock);
    ASSERT_TRUE(desktop);
    const auto rule = desktop->faults().add(
        {.call = Call::start_capture, .nth = 1, .action = FaultAction::fail_hresult(kStepAccessDenied)});
    auto got = wgc_capture_window(*desktop, kStepWindow);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(desktop->faults().hits(rule), 1u);
  }
  {
    ManualClock clock;
    auto desktop = step_desktop(clock);
    ASSERT_TRUE(desktop);
    desktop->faults().add({.call = Call::capture_item_size,
                           .target = FaultTarget::window(WindowId{0x999}),
                           .action = FaultAction::fail_hresult(kStepAccessDenied)});
    EXPECT_TRUE(wgc_capture_window(*desktop, kStepWindow).has_value());
  }
}

}  // namespace
}  // namespace zor::driver::platform_windows::capture
