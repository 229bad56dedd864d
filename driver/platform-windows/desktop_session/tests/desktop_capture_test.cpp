#include "driver/platform-windows/desktop_session/desktop_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/clock.h"
#include "common/json.h"
#include "lib/image/png_decode.h"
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
  auto image = image::decode_png(*png, image::DecodeChannels::rgba);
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

// The primary monitor's colour at (5, 5) and (50, 20) of a capture, with
// what the capture ran on the desktop.
struct CaptureRun {
  std::uint32_t corner = 0;
  std::uint32_t middle = 0;
  std::uint64_t frames = 0;
  std::uint64_t screen_dcs = 0;
};

std::uint32_t capture_rgb(const image::Image& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * image.width + x) * 4;
  return std::uint32_t{image.pixels[at]} << 16 | std::uint32_t{image.pixels[at + 1]} << 8 | image.pixels[at + 2];
}

// Which way the capture went: duplication when the foreground window covers
// the screen and the frame has the screen's size, the GDI copy otherwise.
TEST(DesktopCapture, AFullScreenForegroundWindowIsDuplicated) {
  const Json full_window = Json{{"id", "full"},   {"hwnd", 0x600},
                                {"class", "Game"}, {"pid", 100},
                                {"rect", {0, 0, 64, 48}}, {"foreground", true},
                                {"content", {{"fill", "#00FF00"}}}};
  const Json partial_window = Json{{"id", "part"},   {"hwnd", 0x600},
                                   {"class", "Doc"}, {"pid", 100},
                                   {"rect", {0, 0, 64, 40}}, {"foreground", true},
                                   {"content", {{"fill", "#00FF00"}}}};
  const struct {
    const char* what;
    std::optional<Json> foreground_window;
    Json extra;
    bool duplication_fails;
    CaptureRun expected;
  } cases[] = {
      {"a covering foreground window: one frame, no GDI", full_window, Json::object(), false,
       {0x00FF00, 0x00FF00, 1, 0}},
      {"the duplication fails: GDI", full_window, Json::object(), true, {0x00FF00, 0x00FF00, 0, 1}},
      {"a frame of another size: GDI", full_window,
       Json{{"monitors", Json::array({Json{{"rect", {0, 0, 32, 48}}, {"primary", true}}})}}, false,
       {0x00FF00, 0x000000, 1, 1}},  // no monitor shows (50, 20)
      {"no foreground window: GDI", std::nullopt, Json::object(), false, {0x0000FF, 0xFF0000, 0, 1}},
      {"a foreground window short of the screen: GDI", partial_window, Json::object(), false,
       {0x00FF00, 0x00FF00, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ManualClock clock;
    Json fixture = desktop_capture_fixture();
    fixture["desktop"]["screen"] = Json::array({64, 48});
    // Listed first: above the red window.
    if (c.foreground_window) fixture["windows"].insert(fixture["windows"].begin(), *c.foreground_window);
    for (const auto& [key, value] : c.extra.items()) fixture[key] = value;
    auto loaded = SimDesktop::from_json(fixture, clock);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    SimDesktop& desktop = **loaded;
    if (c.duplication_fails) {
      desktop.faults().add({.call = Call::acquire_next_frame,
                            .action = FaultAction::fail_hresult(static_cast<std::int32_t>(0x887A0026u))});
    }
    const auto screen_dcs = desktop.faults().add({.call = Call::get_dc, .action = FaultAction::delay({})});
    auto png = capture_desktop_image(desktop);
    ASSERT_TRUE(png.has_value()) << png.error();
    auto image = image::decode_png(*png, image::DecodeChannels::rgba);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 64u);
    EXPECT_EQ(image->height, 48u);
    const CaptureRun run{capture_rgb(*image, 5, 5), capture_rgb(*image, 50, 20),
                         desktop.capture_side().frames_acquired(), desktop.faults().hits(screen_dcs)};
    EXPECT_EQ(run.corner, c.expected.corner);
    EXPECT_EQ(run.middle, c.expected.middle);
    EXPECT_EQ(run.frames, c.expected.frames);
    EXPECT_EQ(run.screen_dcs, c.expected.screen_dcs);
    EXPECT_EQ(desktop.capture_side().release_frame_calls(), desktop.capture_side().frames_acquired());
    EXPECT_EQ(desktop.capture_side().live_objects(), 0);
    EXPECT_EQ(desktop.gdi_counts(), platform::sim::GdiCounts{});
  }
}

// A copy Windows refused, explained from the session's facts.
TEST(DesktopCapture, ARefusedCopySaysWhyWindowsDoesNotDrawTheDesktop) {
  const std::string denied = "Access is denied. (0x80070005)";
  const std::string locked = std::string(kLockedComputerText) + " (BitBlt: " + denied + ")";
  const std::string disconnected = std::string(kDisconnectedSessionText) + " (BitBlt: " + denied + ")";
  const struct {
    const char* what;
    Json self;
    bool blt_fault;
    std::string error;
  } cases[] = {
      {"the lock screen has the input", Json{{"input_desktop", "Winlogon"}}, false, locked},
      {"the input desktop cannot be opened", Json{{"input_desktop", Json{{"error", 5}}}}, false, locked},
      {"disconnected, on the default desktop", Json{{"connect_state", "disconnected"}}, false, disconnected},
      {"disconnected and locked", Json{{"connect_state", "disconnected"}, {"input_desktop", "Winlogon"}}, false,
       disconnected},
      {"DEFAULT is the default desktop", Json{{"input_desktop", "DEFAULT"}}, true,
       "desktop capture: BitBlt failed: " + denied},
      {"a failing connect-state query counts as connected", Json{{"connect_state", Json{{"error", 5}}}}, true,
       "desktop capture: BitBlt failed: " + denied},
      {"a failing query on the lock screen", Json{{"connect_state", Json{{"error", 5}}}, {"input_desktop", "Winlogon"}},
       false, locked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ManualClock clock;
    Json fixture = desktop_capture_fixture();
    fixture["self"] = c.self;
    auto loaded = SimDesktop::from_json(fixture, clock);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    SimDesktop& desktop = **loaded;
    if (c.blt_fault) desktop.faults().add({.call = Call::bit_blt, .action = FaultAction::fail(5)});
    auto got = capture_desktop_image(desktop);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.error);
    EXPECT_EQ(desktop.gdi_counts(), platform::sim::GdiCounts{});
  }
}

TEST(DesktopCapture, AConnectStateShorterThanFourBytesCountsAsConnected) {
  ManualClock clock;
  Json fixture = desktop_capture_fixture();
  fixture["self"] = Json{{"connect_state", "disconnected"}, {"input_desktop", "Default"}};
  auto loaded = SimDesktop::from_json(fixture, clock);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  // The query answers an empty buffer: not disconnected, and the input
  // desktop is the default one.
  (*loaded)->faults().add({.call = Call::session_connect_state, .action = FaultAction::null_result()});
  auto got = capture_desktop_image(**loaded);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "desktop capture: BitBlt failed: Access is denied. (0x80070005)");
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
