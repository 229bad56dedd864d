#include "driver/platform-windows/desktop_session/desktop_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/clock.h"
#include "common/json.h"
#include "driver/core/image/png_decode.h"
#include "driver/platform-windows/capture/records.h"
#include "platform/sim/desktop.h"
#include "platform/sim/dxgi.h"

namespace zor::driver::platform_windows::desktop_session {
namespace {

using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::SimDesktop;

// A primary monitor of 64 × 48 with a second one to its right, a red
// window straddling both, and a blue background.
Json desktop_capture_fixture() {
  return Json{{"desktop", {{"background", "#0000FF"}}},
              {"monitors", Json::array({Json{{"rect", {0, 0, 64, 48}}, {"primary", true}},
                                        Json{{"rect", {64, 0, 128, 48}}}})},
              {"processes", Json::array({Json{{"pid", 100}, {"image", "C:\\Apps\\app.exe"}}})},
              {"windows", Json::array({Json{{"id", "app"}, {"hwnd", 0x500}, {"class", "App"}, {"pid", 100},
                                            {"rect", {40, 10, 100, 30}}, {"content", {{"fill", "#FF0000"}}}}})}};
}

std::unique_ptr<SimDesktop> desktop_capture_desktop(ManualClock& clock) {
  auto desktop = SimDesktop::from_json(desktop_capture_fixture(), clock);
  EXPECT_TRUE(desktop.has_value()) << (desktop ? "" : desktop.error());
  return desktop ? std::move(*desktop) : nullptr;
}

TEST(DesktopCapture, CopiesThePrimaryScreenOnly) {
  ManualClock clock;
  auto desktop = desktop_capture_desktop(clock);
  ASSERT_TRUE(desktop);
  auto png = capture_desktop_image(*desktop);
  ASSERT_TRUE(png.has_value()) << png.error();
  auto image = core::image::decode_png(*png, core::image::DecodeChannels::rgba);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, 64u);
  EXPECT_EQ(image->height, 48u);
  auto rgb = [&](std::uint32_t x, std::uint32_t y) {
    const std::size_t at = (std::size_t{y} * image->width + x) * 4;
    return std::uint32_t{image->pixels[at]} << 16 | std::uint32_t{image->pixels[at + 1]} << 8 | image->pixels[at + 2];
  };
  EXPECT_EQ(rgb(5, 5), 0x0000FFu);    // background
  EXPECT_EQ(rgb(50, 20), 0xFF0000u);  // the window, as the screen shows it (RGBA order, not BGRA)
  // GDI leaves the fourth byte 0; the image is opaque all the same.
  std::size_t transparent = 0;
  for (std::size_t i = 3; i < image->size(); i += 4) transparent += image->pixels[i] != 0xFF;
  EXPECT_EQ(transparent, 0u);
  EXPECT_EQ(desktop->gdi_counts(), platform::sim::GdiCounts{});
}

TEST(DesktopCapture, FailuresGiveEveryObjectBack) {
  const struct {
    const char* what;
    Call call;
    FaultAction action;
    std::string error;
  } failures[] = {
      {"GetDC null", Call::get_dc, FaultAction::null_result(), "GetDC(NULL) returned an invalid desktop DC"},
      {"GetDC -1", Call::get_dc, FaultAction::fail(5), "GetDC(NULL) returned an invalid desktop DC"},
      {"memory DC", Call::create_compatible_dc, FaultAction::null_result(),
       "CreateCompatibleDC returned an invalid memory DC"},
      {"bitmap", Call::create_compatible_bitmap, FaultAction::null_result(),
       "CreateCompatibleBitmap returned an invalid bitmap"},
      {"select", Call::select_object, FaultAction::null_result(), "SelectObject failed to select the capture bitmap"},
      {"BitBlt", Call::bit_blt, FaultAction::fail(5), ""},
  };
  for (const auto& f : failures) {
    ManualClock clock;
    auto desktop = desktop_capture_desktop(clock);
    ASSERT_TRUE(desktop);
    desktop->faults().add({.call = f.call, .action = f.action});
    auto got = capture_desktop_image(*desktop);
    ASSERT_FALSE(got.has_value()) << f.what;
    std::string expected = f.error;
    if (expected.empty()) {
      expected = "desktop capture: BitBlt failed: " +
                 capture::system_error_text(desktop->errors(),
                                            platform::HResult{static_cast<std::int32_t>(0x80070005u)});
    }
    EXPECT_EQ(got.error(), expected) << f.what;
    EXPECT_EQ(desktop->gdi_counts(), platform::sim::GdiCounts{}) << f.what;
  }
  ManualClock clock;
  auto desktop = desktop_capture_desktop(clock);
  ASSERT_TRUE(desktop);
  desktop->set_dib_line_limit(7);
  auto got = capture_desktop_image(*desktop);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "desktop capture: GetDIBits copied 7 of 48 scanlines");
  EXPECT_EQ(desktop->gdi_counts(), platform::sim::GdiCounts{});
}

TEST(DesktopCapture, NoScreenIsRefusedBeforeAnyGdiCall) {
  ManualClock clock;
  Json fixture = Json{{"desktop", {{"screen", Json::array({0, 0})}}}};
  auto desktop = SimDesktop::from_json(fixture, clock);
  ASSERT_TRUE(desktop.has_value()) << desktop.error();
  auto got = capture_desktop_image(**desktop);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "Could not get screen metrics");
}

}  // namespace
}  // namespace zor::driver::platform_windows::desktop_session
