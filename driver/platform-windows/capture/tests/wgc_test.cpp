#include "driver/platform-windows/capture/wgc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "platform/sim/desktop.h"
#include "platform/sim/dxgi.h"
#include "platform/sim/graphics_capture.h"

namespace zor::driver::platform_windows::capture {
namespace {

using platform::WindowId;
using platform::sim::SimDesktop;
using platform::sim::SimGraphicsCapture;

// A window whose frame bounds lie inside its rectangle (the invisible
// resize borders): its visible rectangle is the frame less one pixel,
// (109, 101) 182 × 140. Its fill is framed by a marker along the window's
// edge, which every crop removes.
Json wgc_fixture(const Json& wgc, const Json& content = Json{{"fill", "#204060"}, {"marker", true}},
                 bool minimized = false) {
  Json window = {{"id", "app"}, {"hwnd", 0x500}, {"class", "App"}, {"pid", 100}, {"rect", {100, 100, 300, 250}},
                 {"frame", {108, 100, 292, 242}}, {"content", content}, {"wgc", wgc}};
  if (minimized) window["minimized"] = true;
  return Json{{"monitors", Json::array({Json{{"rect", {0, 0, 800, 600}}, {"primary", true}}})},
              {"processes", Json::array({Json{{"pid", 100}, {"image", "C:\\Apps\\app.exe"}}})},
              {"windows", Json::array({window})}};
}

std::unique_ptr<SimDesktop> wgc_desktop(ManualClock& clock, const Json& fixture) {
  auto desktop = SimDesktop::from_json(fixture, clock);
  EXPECT_TRUE(desktop.has_value()) << (desktop ? "" : desktop.error());
  return desktop ? std::move(*desktop) : nullptr;
}

constexpr WindowId kWgcWindow{0x500};

const SimGraphicsCapture& wgc_side(SimDesktop& desktop) {
  return static_cast<const SimGraphicsCapture&>(desktop.graphics_capture());
}

std::int64_t wgc_live(SimDesktop& desktop) {
  return desktop.capture_side().live_objects();
}

std::uint32_t wgc_rgb(const CapturedPixels& out, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (static_cast<std::size_t>(y) * out.width + x) * 4;
  return std::uint32_t{out.pixels[at + 2]} << 16 | std::uint32_t{out.pixels[at + 1]} << 8 | out.pixels[at];
}

std::string wgc_both(const std::string& text) {
  return "hardware WGC failed: " + text + "; software WGC failed: " + text;
}

const std::string kWgcMinimizedText =
    "WGC cannot capture a minimized window (no rendered content). Call bring_to_front with this window_id to "
    "restore it first. `get_window_state` still returns the UIA tree for a minimized window (the screenshot is "
    "reported unavailable).";
const std::string kWgcTimeoutText =
    "WGC TryGetNextFrame returned no frame within 1500 ms \u2014 DWM may not be compositing this window "
    "(cloaked / not actually rendered). Fall through to screen-region BitBlt.";

// How a window's capture item is sized decides where the frame is placed;
// every successful capture ends as the visible rectangle, marker cropped.
TEST(WgcCaptureWindow, PlacesAndCropsByItemSize) {
  struct Case {
    const char* what;
    Json wgc;
    Json content;
    std::string error;  // empty: success
  };
  const Json filled = {{"fill", "#204060"}, {"marker", true}};
  const std::vector<Case> cases = {
      {"window size", Json{{"item_size", "window"}}, filled, ""},
      {"frame bounds size", Json{{"item_size", "frame"}}, filled, ""},
      {"gpu-only content shows", Json::object(), {{"fill", "#204060"}, {"render", "gpu_only"}}, ""},
      {"older system without the session switches", Json{{"older_os", true}}, filled, ""},
      {"frame after a few polls", Json{{"first_frame_after", 5}}, filled, ""},
      {"other size", Json{{"item_size", {50, 50}}}, filled,
       wgc_both("WGC frame dimensions do not match current window bounds")},
      {"colour only in the cropped border", Json::object(), {{"fill", "#000000"}, {"marker", true}},
       wgc_both("WGC returned an entirely RGB-black frame")},
      {"protected content", Json::object(), {{"fill", "#204060"}, {"render", "black"}},
       wgc_both("WGC returned an entirely RGB-black frame")},
      {"empty item", Json{{"item_size", "empty"}}, filled,
       wgc_both("WGC item size is 0x0 \u2014 target may be hidden/cloaked. Try restoring the window or use UIA.")},
  };
  for (const Case& c : cases) {
    ManualClock clock;
    auto desktop = wgc_desktop(clock, wgc_fixture(c.wgc, c.content));
    ASSERT_TRUE(desktop) << c.what;
    auto got = wgc_capture_window(*desktop, kWgcWindow);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error().message();
      EXPECT_EQ(got->screen_rect, (ScreenRect{109, 101, 182, 140})) << c.what;
      EXPECT_EQ(got->width, 182u) << c.what;
      EXPECT_EQ(got->height, 140u) << c.what;
      ASSERT_EQ(got->pixels.size(), std::size_t{182} * 140 * 4) << c.what;
      for (std::uint32_t y = 0; y < got->height; ++y) {
        for (std::uint32_t x = 0; x < got->width; ++x) {
          ASSERT_EQ(wgc_rgb(*got, x, y), 0x204060u) << c.what << " at " << x << ", " << y;
        }
      }
      EXPECT_EQ(wgc_side(*desktop).counts().sessions_closed.load(), 1u) << c.what;
      EXPECT_EQ(wgc_side(*desktop).counts().pools_closed.load(), 1u) << c.what;
    } else {
      ASSERT_FALSE(got.has_value()) << c.what;
      EXPECT_EQ(got.error().message(), c.error) << c.what;
    }
    EXPECT_EQ(wgc_live(*desktop), 0) << c.what;
  }
}

TEST(WgcCaptureWindow, MinimizedWindowFailsBeforeAnyDevice) {
  ManualClock clock;
  auto desktop = wgc_desktop(clock, wgc_fixture(Json::object(), Json{{"fill", "#204060"}}, true));
  ASSERT_TRUE(desktop);
  // Were a device made, this would answer instead of the minimised text.
  desktop->faults().add({.call = platform::sim::Call::create_device_on_adapter,
                         .action = platform::sim::FaultAction::fail(0x887A0004)});
  auto got = wgc_capture_window(*desktop, kWgcWindow);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), wgc_both(kWgcMinimizedText));
  EXPECT_EQ(wgc_live(*desktop), 0);
}

// A window the compositor never hands a frame: each attempt polls every
// 50 ms until 1500 ms have passed, and its objects go without a close.
TEST(WgcCaptureWindow, NeverComposedWindowTimesOutTwice) {
  for (const Json& content : {Json{{"fill", "#204060"}, {"render", "not_composed"}}, Json{{"fill", "#204060"}}}) {
    ManualClock clock;
    const Json wgc = content.contains("render") ? Json::object() : Json{{"first_frame_after", "never"}};
    auto desktop = wgc_desktop(clock, wgc_fixture(wgc, content));
    ASSERT_TRUE(desktop);
    const auto start = clock.now();
    auto got = wgc_capture_window(*desktop, kWgcWindow);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), wgc_both(kWgcTimeoutText));
    EXPECT_EQ(clock.now() - start, std::chrono::milliseconds(3000));
    EXPECT_EQ(wgc_side(*desktop).counts().polls.load(), 60u);
    EXPECT_EQ(wgc_side(*desktop).counts().sessions_started.load(), 2u);
    EXPECT_EQ(wgc_side(*desktop).counts().sessions_closed.load(), 0u);
    EXPECT_EQ(wgc_side(*desktop).counts().pools_closed.load(), 0u);
    EXPECT_EQ(wgc_live(*desktop), 0);
  }
}

TEST(WgcCaptureWindow, DeadWindowHasNoItem) {
  ManualClock clock;
  auto desktop = wgc_desktop(clock, wgc_fixture(Json::object()));
  ASSERT_TRUE(desktop);
  auto got = wgc_grab_frame(*desktop, WindowId{0x9999}, platform::d3d_driver_type::hardware);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "IGraphicsCaptureItemInterop::CreateForWindow failed \u2014 requires Win10 1903+ and the target window "
            "must exist");
  EXPECT_EQ(got.error().hresult(), platform::HResult{platform::hresult::invalid_arg});
  EXPECT_EQ(wgc_live(*desktop), 0);
}

TEST(WgcCaptureWindow, NoHardwareDeviceFallsToWarp) {
  ManualClock clock;
  Json fixture = wgc_fixture(Json::object());
  fixture["graphics"] = Json{{"d3d11_device", "0x887A0004"}};
  auto desktop = wgc_desktop(clock, fixture);
  ASSERT_TRUE(desktop);
  auto hardware = wgc_grab_frame(*desktop, kWgcWindow, platform::d3d_driver_type::hardware);
  ASSERT_FALSE(hardware.has_value());
  EXPECT_EQ(hardware.error().message(), "D3D11CreateDevice failed (D3D_DRIVER_TYPE(1), feature-level 11.0 + BGRA)");
  EXPECT_EQ(hardware.error().hresult(), platform::HResult{static_cast<std::int32_t>(0x887A0004u)});
  auto got = wgc_capture_window(*desktop, kWgcWindow);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->screen_rect, (ScreenRect{109, 101, 182, 140}));
  EXPECT_EQ(wgc_side(*desktop).counts().sessions_started.load(), 1u);
  EXPECT_EQ(wgc_live(*desktop), 0);
}

// A thread that never entered COM: the first activation is refused, the
// thread takes multithreaded-apartment usage once, and the capture works.
TEST(WgcCaptureWindow, FreshThreadTakesApartmentUsage) {
  ManualClock clock;
  auto desktop = wgc_desktop(clock, wgc_fixture(Json::object()));
  ASSERT_TRUE(desktop);
  bool before = true;
  bool after = false;
  bool captured = false;
  std::thread worker([&] {
    before = SimGraphicsCapture::thread_has_mta_usage();
    captured = wgc_capture_window(*desktop, kWgcWindow).has_value();
    after = SimGraphicsCapture::thread_has_mta_usage();
  });
  worker.join();
  EXPECT_FALSE(before);
  EXPECT_TRUE(captured);
  EXPECT_TRUE(after);
  EXPECT_EQ(wgc_side(*desktop).counts().mta_increments.load(), 1u);
  EXPECT_EQ(wgc_live(*desktop), 0);
}

// A frame of B = x + 1, G = y + 1, R = 7 at each pixel, so the crop's
// offset shows in the first pixel.
WgcRawFrame wgc_gradient(std::uint32_t width, std::uint32_t height) {
  WgcRawFrame frame{std::vector<std::uint8_t>(std::size_t{width} * height * 4), width, height};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t at = (std::size_t{y} * width + x) * 4;
      frame.pixels[at] = static_cast<std::uint8_t>(x + 1);
      frame.pixels[at + 1] = static_cast<std::uint8_t>(y + 1);
      frame.pixels[at + 2] = 7;
      frame.pixels[at + 3] = 0;  // alpha plays no part
    }
  }
  return frame;
}

TEST(WgcPlaceFrame, PlacesByWindowOrFrameSizeAndChecksPixels) {
  ManualClock clock;
  Json fixture = wgc_fixture(Json::object());
  // 10 × 8 at (100, 100); frame bounds 8 × 7 at (101, 100); visible
  // rectangle (102, 101) 6 × 5. A second window whose frame bounds the
  // compositor does not give.
  fixture["windows"][0]["rect"] = {100, 100, 110, 108};
  fixture["windows"][0]["frame"] = {101, 100, 109, 107};
  fixture["windows"].push_back(
      Json{{"id", "plain"}, {"hwnd", 0x600}, {"class", "App"}, {"pid", 100}, {"rect", {300, 300, 310, 308}},
           {"frame_error", "0x80004005"}});
  auto desktop = wgc_desktop(clock, fixture);
  ASSERT_TRUE(desktop);

  auto by_window = wgc_place_frame(*desktop, kWgcWindow, wgc_gradient(10, 8));
  ASSERT_TRUE(by_window.has_value()) << by_window.error().message();
  EXPECT_EQ(by_window->screen_rect, (ScreenRect{102, 101, 6, 5}));
  EXPECT_EQ(wgc_rgb(*by_window, 0, 0), 0x070203u);  // window pixel (2, 1)
  EXPECT_EQ(wgc_rgb(*by_window, 5, 4), 0x070608u);  // window pixel (7, 5)

  auto by_frame = wgc_place_frame(*desktop, kWgcWindow, wgc_gradient(8, 7));
  ASSERT_TRUE(by_frame.has_value()) << by_frame.error().message();
  EXPECT_EQ(by_frame->screen_rect, (ScreenRect{102, 101, 6, 5}));
  EXPECT_EQ(wgc_rgb(*by_frame, 0, 0), 0x070202u);  // frame pixel (1, 1)
  ASSERT_EQ(by_frame->pixels.size(), std::size_t{6} * 5 * 4);

  auto uncropped = wgc_place_frame(*desktop, WindowId{0x600}, wgc_gradient(10, 8));
  ASSERT_TRUE(uncropped.has_value()) << uncropped.error().message();
  EXPECT_EQ(uncropped->screen_rect, (ScreenRect{300, 300, 10, 8}));
  EXPECT_EQ(uncropped->pixels, wgc_gradient(10, 8).pixels);
  // Without frame bounds only the window's size places a frame.
  auto wrong = wgc_place_frame(*desktop, WindowId{0x600}, wgc_gradient(8, 7));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message(), "WGC frame dimensions do not match current window bounds");

  WgcRawFrame short_buffer = wgc_gradient(10, 8);
  short_buffer.pixels.pop_back();
  WgcRawFrame black(std::vector<std::uint8_t>(10 * 8 * 4, 0), 10, 8);
  for (std::size_t i = 3; i < black.pixels.size(); i += 4) black.pixels[i] = 0xFF;  // opaque black
  WgcRawFrame one_blue = black;
  one_blue.pixels[4 * 37] = 1;
  one_blue.pixels[4 * 37 + 3] = 0;
  const struct {
    const char* what;
    WgcRawFrame frame;
    std::string error;
  } refused[] = {
      {"short buffer", short_buffer, "WGC returned invalid BGRA dimensions or buffer length"},
      {"no width", WgcRawFrame{{}, 0, 8}, "WGC returned invalid BGRA dimensions or buffer length"},
      {"opaque black", black, "WGC returned an entirely RGB-black frame"},
  };
  for (const auto& r : refused) {
    auto got = wgc_place_frame(*desktop, kWgcWindow, r.frame);
    ASSERT_FALSE(got.has_value()) << r.what;
    EXPECT_EQ(got.error().message(), r.error) << r.what;
  }
  // One blue pixel inside the visible rectangle (window pixel (7, 3)),
  // with alpha 0, is enough.
  auto kept = wgc_place_frame(*desktop, kWgcWindow, one_blue);
  ASSERT_TRUE(kept.has_value()) << kept.error().message();
}

TEST(WgcFixture, RefusesMalformedWgcFields) {
  for (const Json& wgc : {Json{{"item_size", {0, 5}}}, Json{{"item_size", "huge"}}, Json{{"first_frame_after", -1}},
                          Json{{"older_os", "yes"}}, Json{{"unknown", 1}}}) {
    ManualClock clock;
    EXPECT_FALSE(SimDesktop::from_json(wgc_fixture(wgc), clock).has_value()) << wgc.dump();
  }
}

}  // namespace
}  // namespace zor::driver::platform_windows::capture
