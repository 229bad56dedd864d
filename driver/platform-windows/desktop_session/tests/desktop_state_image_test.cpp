#include "driver/platform-windows/desktop_session/desktop_state_image.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/clock.h"
#include "common/json.h"
#include "lib/image/png_decode.h"
#include "lib/image/png_writer.h"
#include "driver/platform-windows/capture/records.h"
#include "driver/platform-windows/overlay/senders.h"
#include "platform/compositor.h"
#include "platform/sim/desktop.h"
#include "platform/sim/dxgi.h"

namespace zor::driver::platform_windows::desktop_session {
namespace {

using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::SimDesktop;

constexpr std::uint32_t kStateBackground = 0x0000FF;
constexpr std::uint32_t kStateOverlayFill = 0xFF00FF;
constexpr WindowId kStateOverlay{0x700};

// A 64 × 48 screen with the driver's overlay (its own process, 7400) on
// top; a volume to write pictures to.
Json state_fixture(bool with_overlay) {
  Json fixture = Json::parse(R"({
    "desktop": {"background": "#0000FF", "screen": [64, 48]},
    "monitors": [{"rect": [0, 0, 64, 48], "primary": true}],
    "processes": [{"pid": 7400, "image": "C:\\zor\\zor.exe"}],
    "windows": [],
    "volume": {
      "drives": [{"letter": "C"}],
      "entries": [{"path": "C:\\Shots", "kind": "directory"}]
    }
  })");
  if (with_overlay) {
    fixture["windows"].push_back(Json{{"id", "overlay"},
                                      {"hwnd", kStateOverlay.value},
                                      {"class", "Overlay"},
                                      {"pid", 7400},
                                      {"rect", {10, 10, 20, 20}},
                                      {"ex_style", {"topmost"}},
                                      {"content", {{"fill", "#FF00FF"}}}});
  }
  return fixture;
}

std::unique_ptr<SimDesktop> state_desktop(ManualClock& clock, Json fixture) {
  auto desktop = SimDesktop::from_json(fixture, clock);
  EXPECT_TRUE(desktop.has_value()) << (desktop ? "" : desktop.error());
  return desktop ? std::move(*desktop) : nullptr;
}

// Publishes a window as the overlay for the scope.
struct PublishedOverlay {
  explicit PublishedOverlay(WindowId overlay) { overlay::published_overlay_window().store(overlay.value); }
  ~PublishedOverlay() { overlay::published_overlay_window().store(0); }
  PublishedOverlay(const PublishedOverlay&) = delete;
  PublishedOverlay& operator=(const PublishedOverlay&) = delete;
};

bool shows_colour(const std::vector<std::uint8_t>& png, std::uint32_t rgb) {
  auto image = image::decode_png(png, image::DecodeChannels::rgba);
  EXPECT_TRUE(image.has_value());
  if (!image) return false;
  for (std::size_t at = 0; at + 3 < image->size(); at += 4) {
    const std::uint32_t pixel = std::uint32_t{image->pixels[at]} << 16 | std::uint32_t{image->pixels[at + 1]} << 8 |
                                image->pixels[at + 2];
    if (pixel == rgb) return true;
  }
  return false;
}

// An opaque RGBA picture of one colour.
std::vector<std::uint8_t> solid_png(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4, 0xFF);
  auto png = image::write_png(image::PixelView{rgba.data(), width, height, 4});
  EXPECT_TRUE(png.has_value());
  return png ? *png : std::vector<std::uint8_t>{};
}

void append_chunk(std::vector<std::uint8_t>& png, const char* type, const std::vector<std::uint8_t>& data) {
  const auto put32 = [&](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  put32(static_cast<std::uint32_t>(data.size()));
  const std::size_t from = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  put32(static_cast<std::uint32_t>(
      crc32(0, png.data() + from, static_cast<uInt>(png.size() - from))));
}

// A valid 8-bit greyscale PNG of 8 × 4 (colour type 0), which no resize takes.
std::vector<std::uint8_t> gray_png() {
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  append_chunk(png, "IHDR", {0, 0, 0, 8, 0, 0, 0, 4, 8, 0, 0, 0, 0});
  std::vector<std::uint8_t> raw;
  for (int row = 0; row < 4; ++row) {
    raw.push_back(0);
    raw.insert(raw.end(), 8, 0x80);
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> deflated(size);
  EXPECT_EQ(compress(deflated.data(), &size, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
  deflated.resize(size);
  append_chunk(png, "IDAT", deflated);
  append_chunk(png, "IEND", {});
  return png;
}

TEST(DesktopStateImage, WithoutAnOverlayTheReportSaysNotPresent) {
  ManualClock clock;
  auto desktop = state_desktop(clock, state_fixture(false));
  ASSERT_TRUE(desktop);
  auto image = capture_desktop_state_image(*desktop, DesktopStateImageRequest{});
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ(image->agent_overlay_capture.to_json(), Json::parse(R"({"status": "not_present"})"));
  EXPECT_EQ(desktop->capture_side().dwm_flushes(), 0u);
  EXPECT_EQ(image->width, 64u);
  EXPECT_EQ(image->height, 48u);
  EXPECT_EQ(image->original_width, 64u);
  EXPECT_EQ(image->original_height, 48u);
  ASSERT_TRUE(image->image_base64.has_value());
  EXPECT_EQ(*image->image_base64, base64_encode(std::span<const std::uint8_t>(image->png)));
  EXPECT_FALSE(image->written_path.has_value());
  EXPECT_TRUE(shows_colour(image->png, kStateBackground));
}

TEST(DesktopStateImage, TheOverlayIsKeptOutUnderTheLockAndPutBackAfterwards) {
  ManualClock clock;
  auto desktop = state_desktop(clock, state_fixture(true));
  ASSERT_TRUE(desktop);
  PublishedOverlay published(kStateOverlay);
  {
    SCOPED_TRACE("a capture");
    auto image = capture_desktop_state_image(*desktop, DesktopStateImageRequest{});
    ASSERT_TRUE(image.has_value()) << image.error();
    EXPECT_EQ(image->agent_overlay_capture.to_json(),
              Json::parse(R"({"status": "excluded", "method": "win32_display_affinity_exclude_from_capture"})"));
    EXPECT_FALSE(shows_colour(image->png, kStateOverlayFill));
    EXPECT_EQ(desktop->capture_side().display_affinity(kStateOverlay), platform::display_affinity::none);
    EXPECT_EQ(desktop->capture_side().dwm_flushes(), 2u);
  }
  {
    SCOPED_TRACE("what the capture sees while it runs");
    std::optional<std::uint32_t> affinity_during;
    bool locked_during = false;
    const auto capture = [&]() -> std::expected<std::vector<std::uint8_t>, std::string> {
      affinity_during = desktop->capture_side().display_affinity(kStateOverlay);
      locked_during = !capture::capture_lock().try_lock();
      if (!locked_during) capture::capture_lock().unlock();
      return std::unexpected(std::string("desktop capture: BitBlt failed: refused"));
    };
    auto image = capture_desktop_state_image(*desktop, DesktopStateImageRequest{}, capture);
    ASSERT_FALSE(image.has_value());
    EXPECT_EQ(image.error(), "desktop capture: BitBlt failed: refused");
    EXPECT_EQ(affinity_during, platform::display_affinity::exclude_from_capture);
    EXPECT_TRUE(locked_during);
    EXPECT_EQ(desktop->capture_side().display_affinity(kStateOverlay), platform::display_affinity::none)
        << "restored after a failed capture too";
    ASSERT_TRUE(capture::capture_lock().try_lock());
    capture::capture_lock().unlock();
  }
}

TEST(DesktopStateImage, AnOverlayThatCannotBeExcludedIsReportedAndShows) {
  ManualClock clock;
  Json fixture = state_fixture(true);
  fixture["compositor"] = Json{{"exclude_from_capture", false}};
  auto desktop = state_desktop(clock, fixture);
  ASSERT_TRUE(desktop);
  PublishedOverlay published(kStateOverlay);
  auto image = capture_desktop_state_image(*desktop, DesktopStateImageRequest{});
  ASSERT_TRUE(image.has_value()) << image.error();
  const Json report = image->agent_overlay_capture.to_json();
  EXPECT_EQ(report["status"], "not_excluded");
  EXPECT_FALSE(report.contains("method"));
  EXPECT_EQ(report["reason"],
            "SetWindowDisplayAffinity(WDA_EXCLUDEFROMCAPTURE) failed on the agent cursor overlay: The parameter is "
            "incorrect. (0x80070057); excluding it from desktop captures requires Windows 10 version 2004 or later");
  EXPECT_TRUE(shows_colour(image->png, kStateOverlayFill));
  EXPECT_EQ(desktop->capture_side().display_affinity(kStateOverlay), platform::display_affinity::none);
}

TEST(DesktopStateImage, TheLongEdgeCapScalesOnlyWhenItIsSmaller) {
  const struct {
    std::optional<std::uint32_t> cap;
    std::uint32_t width;
    std::uint32_t height;
  } cases[] = {
      {std::nullopt, 1920, 1080}, {0, 1920, 1080},   {1920, 1920, 1080}, {4000, 1920, 1080},
      {1919, 1919, 1079},         {1000, 1000, 563}, {1, 1, 1},
  };
  const std::vector<std::uint8_t> full = solid_png(1920, 1080);
  ManualClock clock;
  auto desktop = state_desktop(clock, state_fixture(false));
  ASSERT_TRUE(desktop);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cap ? std::to_string(*c.cap) : "none");
    const auto capture = [&]() -> std::expected<std::vector<std::uint8_t>, std::string> { return full; };
    auto image = capture_desktop_state_image(*desktop, DesktopStateImageRequest{.max_image_dimension = c.cap}, capture);
    ASSERT_TRUE(image.has_value()) << image.error();
    EXPECT_EQ(image->original_width, 1920u);
    EXPECT_EQ(image->original_height, 1080u);
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    auto decoded = image::decode_png(image->png, image::DecodeChannels::rgba);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, c.width);
    EXPECT_EQ(decoded->height, c.height);
    if (c.width == 1920) EXPECT_EQ(image->png, full) << "an unscaled picture is passed on as captured";
  }
}

TEST(DesktopStateImage, APictureThatIsNoUsablePngFails) {
  std::vector<std::uint8_t> good = solid_png(8, 4);
  std::vector<std::uint8_t> short_png(good.begin(), good.begin() + 23);
  std::vector<std::uint8_t> signature = good;
  signature[1] = 'Q';
  std::vector<std::uint8_t> no_ihdr = good;
  no_ihdr[12] = 'X';
  const struct {
    const char* what;
    std::vector<std::uint8_t> png;
    std::optional<std::uint32_t> cap;
    std::string error;
  } cases[] = {
      {"23 bytes", short_png, std::nullopt, "PNG data too small"},
      {"another signature", signature, std::nullopt, "not a PNG: signature mismatch"},
      {"no IHDR first", no_ihdr, std::nullopt, "not a PNG: missing IHDR chunk"},
      {"greyscale to resize", gray_png(), 4, "unsupported color type for resize: Gray8"},
  };
  ManualClock clock;
  auto desktop = state_desktop(clock, state_fixture(false));
  ASSERT_TRUE(desktop);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto capture = [&]() -> std::expected<std::vector<std::uint8_t>, std::string> { return c.png; };
    auto image = capture_desktop_state_image(*desktop, DesktopStateImageRequest{.max_image_dimension = c.cap}, capture);
    ASSERT_FALSE(image.has_value());
    EXPECT_EQ(image.error(), c.error);
  }
  // 24 bytes of a good header pass the check (the greyscale one unscaled).
  const auto capture = [&]() -> std::expected<std::vector<std::uint8_t>, std::string> { return gray_png(); };
  auto image = capture_desktop_state_image(*desktop, DesktopStateImageRequest{}, capture);
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ(image->width, 8u);
}

TEST(DesktopStateImage, AFileOutputWritesTheConfirmedPathOnly) {
  ManualClock clock;
  auto desktop = state_desktop(clock, state_fixture(false));
  ASSERT_TRUE(desktop);
  auto image = capture_desktop_state_image(
      *desktop, DesktopStateImageRequest{.to_file = true, .confirmed_path = "\\\\?\\C:\\Shots\\desk.png"});
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_FALSE(image->image_base64.has_value());
  EXPECT_EQ(image->written_path, "\\\\?\\C:\\Shots\\desk.png");
  EXPECT_EQ(desktop->file_content(u"C:\\Shots\\desk.png"), std::string(image->png.begin(), image->png.end()));

  auto unconfirmed = capture_desktop_state_image(*desktop, DesktopStateImageRequest{.to_file = true});
  ASSERT_FALSE(unconfirmed.has_value());
  EXPECT_EQ(unconfirmed.error(), "screenshot_out_file needs a confirmed output path");
}

}  // namespace
}  // namespace zor::driver::platform_windows::desktop_session
