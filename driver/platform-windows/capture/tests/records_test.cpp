#include "driver/platform-windows/capture/records.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "platform/sim/desktop.h"
#include "platform/sim/dxgi.h"

namespace zor::driver::platform_windows::capture {
namespace {

using platform::HResult;
using platform::Rect;
using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultTarget;
using platform::sim::SimDesktop;

constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();

// The driver's own overlay window (the driver's process is 7400), and an
// application window.
constexpr const char* kOverlayDesktop = R"({
  "processes": [{"pid": 100, "image": "C:\\Apps\\app.exe"}, {"pid": 7400, "image": "C:\\zor\\zor.exe"}],
  "windows": [
    {"id": "overlay", "hwnd": "0xC10", "class": "Overlay", "pid": 7400, "rect": [0, 0, 1920, 1080]},
    {"id": "app", "hwnd": "0xC20", "class": "App", "pid": 100, "rect": [100, 100, 900, 700],
     "frame": [107, 100, 893, 693]},
    {"id": "flat", "hwnd": "0xC30", "class": "Flat", "pid": 100, "rect": [300, 300, 300, 500]},
    {"id": "wide", "hwnd": "0xC40", "class": "Wide", "pid": 100, "rect": [-2147483648, 0, 2147483647, 10]},
    {"id": "unframed", "hwnd": "0xC50", "class": "Unframed", "pid": 100, "rect": [10, 20, 110, 220],
     "frame_error": "0x80263001"}
  ]
})";

std::unique_ptr<SimDesktop> capture_desktop(ManualClock& clock, const std::string& text = kOverlayDesktop) {
  auto desktop = SimDesktop::from_text(text, clock);
  EXPECT_TRUE(desktop.has_value()) << (desktop ? "" : desktop.error());
  return std::move(desktop).value();
}

TEST(CaptureRecordsTest, VisibleCaptureRectDropsOnePixelOfTheFrameOnlyWhenItFitsInsideTheWindow) {
  struct Case {
    const char* name;
    WindowCaptureBounds bounds;
    ScreenRect expected;
  };
  const WindowCaptureBounds window{100, 100, 800, 600, std::nullopt};
  auto with_frame = [&](Rect frame) {
    WindowCaptureBounds b = window;
    b.frame = frame;
    return b;
  };
  auto at = [](std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height, std::optional<Rect> f) {
    return WindowCaptureBounds{left, top, width, height, f};
  };
  const ScreenRect whole{100, 100, 800, 600};
  const std::vector<Case> cases = {
      {"frame inside", with_frame({107, 100, 893, 693}), {108, 101, 784, 591}},
      {"frame equal to the window", with_frame({100, 100, 900, 700}), {101, 101, 798, 598}},
      {"no frame", window, whole},
      {"frame left of the window", with_frame({98, 100, 893, 693}), whole},
      {"frame above the window", with_frame({107, 98, 893, 693}), whole},
      {"frame right of the window", with_frame({107, 100, 902, 693}), whole},
      {"frame below the window", with_frame({107, 100, 893, 702}), whole},
      {"frame two pixels wide", with_frame({300, 300, 302, 500}), whole},
      {"frame three pixels wide", with_frame({300, 300, 303, 500}), {301, 301, 1, 198}},
      {"inverted frame", with_frame({500, 500, 300, 300}), whole},
      {"left + 1 overflows", at(kMax32 - 10, 0, 10, 10, Rect{kMax32, 0, kMax32, 10}), {kMax32 - 10, 0, 10, 10}},
      {"top + 1 overflows", at(0, kMax32 - 10, 10, 10, Rect{0, kMax32, 10, kMax32}), {0, kMax32 - 10, 10, 10}},
      {"right - 1 overflows", at(kMin32, 0, 10, 10, Rect{kMin32, 0, kMin32, 10}), {kMin32, 0, 10, 10}},
      {"bottom - 1 overflows", at(0, kMin32, 10, 10, Rect{0, kMin32, 10, kMin32}), {0, kMin32, 10, 10}},
      {"width overflows", at(kMin32, 0, kMax32, 10, Rect{kMin32 + 1, 0, kMax32, 10}), {kMin32, 0, kMax32, 10}},
      {"height overflows", at(0, kMin32, 10, kMax32, Rect{0, kMin32 + 1, 10, kMax32}), {0, kMin32, 10, kMax32}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(visible_capture_rect(c.bounds), c.expected) << c.name;
  }
}

TEST(CaptureRecordsTest, WindowCaptureBoundsReadsTheRectangleAndTheFrame) {
  ManualClock clock;
  auto desktop = capture_desktop(clock);

  auto app = window_capture_bounds(*desktop, desktop->window("app"));
  ASSERT_TRUE(app.has_value()) << app.error().message();
  EXPECT_EQ(*app, (WindowCaptureBounds{100, 100, 800, 600, Rect{107, 100, 893, 693}}));

  // A compositor that has no frame for the window is no error.
  auto unframed = window_capture_bounds(*desktop, desktop->window("unframed"));
  ASSERT_TRUE(unframed.has_value());
  EXPECT_EQ(*unframed, (WindowCaptureBounds{10, 20, 100, 200, std::nullopt}));

  for (const char* id : {"flat", "wide"}) {
    auto refused = window_capture_bounds(*desktop, desktop->window(id));
    ASSERT_FALSE(refused.has_value()) << id;
    EXPECT_EQ(refused.error().message(), "window has invalid bounds") << id;
    EXPECT_FALSE(refused.error().hresult().has_value()) << id;
  }
}

TEST(CaptureRecordsTest, WindowCaptureBoundsOfADeadWindowIsTheLastErrorAsAnHresult) {
  ManualClock clock;
  auto desktop = capture_desktop(clock);
  const WindowId app = desktop->window("app");
  ASSERT_TRUE(desktop->destroy_window(app));

  auto dead = window_capture_bounds(*desktop, app);
  ASSERT_FALSE(dead.has_value());
  EXPECT_EQ(dead.error().message(), "Invalid window handle. (0x80070578)");
  EXPECT_EQ(dead.error().hresult(), HResult{static_cast<std::int32_t>(0x80070578u)});

  // A GetWindowRect that fails without a last error still reads as a
  // failure.
  desktop->faults().add({Call::window_rect, std::nullopt, std::nullopt, FaultAction::fail(0)});
  auto silent = window_capture_bounds(*desktop, desktop->window("unframed"));
  ASSERT_FALSE(silent.has_value());
  EXPECT_EQ(silent.error().message(), "Unspecified error (0x80004005)");
  EXPECT_EQ(silent.error().hresult(), HResult{platform::hresult::fail});
}

TEST(CaptureRecordsTest, ExclusionFlushesTwiceAndRestoreNever) {
  ManualClock clock;
  auto desktop = capture_desktop(clock);
  auto& side = desktop->capture_side();
  const WindowId overlay = desktop->window("overlay");

  ASSERT_TRUE(set_window_display_affinity(*desktop, overlay, true).has_value());
  EXPECT_EQ(side.display_affinity(overlay), platform::display_affinity::exclude_from_capture);
  EXPECT_EQ(side.dwm_flushes(), 2u);

  restore_window_display_affinity(*desktop, overlay);
  EXPECT_EQ(side.display_affinity(overlay), platform::display_affinity::none);
  EXPECT_EQ(side.dwm_flushes(), 2u);

  // The second flush waits for the first: a failing first one ends it.
  desktop->faults().add({Call::dwm_flush, std::nullopt, 1, FaultAction::fail_hresult(platform::hresult::fail)});
  ASSERT_TRUE(set_window_display_affinity(*desktop, overlay, true).has_value());
  EXPECT_EQ(side.dwm_flushes(), 2u);
  restore_window_display_affinity(*desktop, overlay);

  // A failing second flush is no failure of the exclusion.
  desktop->faults().clear();
  desktop->faults().add({Call::dwm_flush, std::nullopt, 2, FaultAction::fail_hresult(platform::hresult::fail)});
  ASSERT_TRUE(set_window_display_affinity(*desktop, overlay, true).has_value());
  EXPECT_EQ(side.dwm_flushes(), 3u);
}

TEST(CaptureRecordsTest, AffinityFailuresNameTheValueAndTheLastError) {
  ManualClock clock;
  // A system before Windows 10 2004 does not know the exclusion.
  auto old_system = capture_desktop(clock, R"({
    "processes": [{"pid": 7400, "image": "C:\\zor\\zor.exe"}],
    "windows": [{"id": "overlay", "class": "Overlay", "pid": 7400, "rect": [0, 0, 100, 100]}],
    "compositor": {"exclude_from_capture": false}
  })");
  const WindowId overlay = old_system->window("overlay");
  auto refused = set_window_display_affinity(*old_system, overlay, true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "SetWindowDisplayAffinity(WDA_EXCLUDEFROMCAPTURE) failed on the agent cursor overlay: The parameter is "
            "incorrect. (0x80070057); excluding it from desktop captures requires Windows 10 version 2004 or later");
  EXPECT_EQ(old_system->capture_side().dwm_flushes(), 0u);
  EXPECT_EQ(old_system->capture_side().display_affinity(overlay), platform::display_affinity::none);
  // Restoring works there, and so does a restore's failure: it is dropped.
  EXPECT_TRUE(set_window_display_affinity(*old_system, overlay, false).has_value());

  auto desktop = capture_desktop(clock);
  const WindowId own = desktop->window("overlay");
  desktop->faults().add({Call::set_window_display_affinity, FaultTarget::window(own), std::nullopt,
                         FaultAction::fail(platform::os_error::access_denied)});
  auto none = set_window_display_affinity(*desktop, own, false);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(),
            "SetWindowDisplayAffinity(WDA_NONE) failed on the agent cursor overlay: Access is denied. (0x80070005); "
            "excluding it from desktop captures requires Windows 10 version 2004 or later");
  restore_window_display_affinity(*desktop, own);  // fails, silently
  EXPECT_EQ(desktop->capture_side().dwm_flushes(), 0u);

  // Another process's window cannot be excluded.
  auto foreign = set_window_display_affinity(*desktop, desktop->window("app"), true);
  ASSERT_FALSE(foreign.has_value());
  EXPECT_NE(foreign.error().find("(WDA_EXCLUDEFROMCAPTURE) failed on the agent cursor overlay: Access is denied."),
            std::string::npos);
}

TEST(CaptureRecordsTest, CaptureErrorShowsItsMessageAndKeepsItsCause) {
  const CaptureError plain("window has invalid bounds");
  EXPECT_EQ(plain.message(), "window has invalid bounds");
  EXPECT_FALSE(plain.hresult().has_value());
  EXPECT_EQ(plain.inner(), nullptr);

  const CaptureError coded("DXGI duplication: CreateDXGIFactory1 failed", HResult{platform::hresult::fail});
  EXPECT_EQ(coded.message(), "DXGI duplication: CreateDXGIFactory1 failed");
  EXPECT_EQ(coded.hresult(), HResult{platform::hresult::fail});

  const CaptureError outer("Windows.Graphics.Capture fallback failed: a; desktop-region fallback failed: b", coded);
  EXPECT_EQ(outer.message(), "Windows.Graphics.Capture fallback failed: a; desktop-region fallback failed: b");
  EXPECT_FALSE(outer.hresult().has_value());
  ASSERT_NE(outer.inner(), nullptr);
  EXPECT_EQ(outer.inner()->message(), coded.message());
  EXPECT_EQ(outer.inner()->hresult(), coded.hresult());

  // A code the system has no text for shows alone.
  ManualClock clock;
  auto desktop = capture_desktop(clock);
  EXPECT_EQ(system_error_text(desktop->errors(), HResult{static_cast<std::int32_t>(0x80AB0001u)}), "0x80AB0001");
}

}  // namespace
}  // namespace zor::driver::platform_windows::capture
