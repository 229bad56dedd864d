#include "driver/platform-windows/tools/window_state/screenshot_job.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/clock.h"
#include "common/json.h"
#include "lib/image/png_header.h"
#include "lib/image/png_writer.h"
#include "driver/platform-windows/capture/window_capture.h"
#include "platform/sim/desktop.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::tools::window_state {
namespace {

using capture::CaptureError;
using capture::CaptureResult;
using capture::CapturedWindowImage;
using platform::WindowId;
using platform::sim::SimDesktop;
using Bytes = std::vector<std::uint8_t>;

constexpr WindowId kShotApp{0x1A2B};

// The app at [100, 50, 300, 200] on a 400 × 300 monitor, with a volume to
// write files to; `above` are windows over it (topmost first).
Json shot_fixture(const Json& above = Json::array()) {
  Json app = {{"id", "app"},          {"hwnd", kShotApp.value},
              {"class", "App"},       {"pid", 100},
              {"rect", {100, 50, 300, 200}}, {"content", {{"fill", "#204060"}, {"marker", true}}}};
  Json windows = above;
  windows.push_back(app);
  return Json{{"monitors", Json::array({Json{{"rect", {0, 0, 400, 300}}, {"primary", true}}})},
              {"processes", Json::array({Json{{"pid", 100}, {"image", "C:\\Apps\\app.exe"}}})},
              {"windows", windows},
              {"volume", {{"drives", Json::array({Json{{"letter", "C"}}})},
                          {"entries", Json::array({Json{{"path", "C:\\Shots"}, {"kind", "directory"}},
                                                   Json{{"path", "C:\\Shots\\old.png"}, {"kind", "file"},
                                                        {"content", "old"}}})}}}};
}

Json& shot_app(Json& fixture) { return fixture["windows"].back(); }

std::unique_ptr<SimDesktop> shot_desktop(ManualClock& clock, const Json& fixture) {
  auto desktop = SimDesktop::from_json(fixture, clock);
  EXPECT_TRUE(desktop.has_value()) << (desktop ? "" : desktop.error());
  return desktop ? std::move(*desktop) : nullptr;
}

// An opaque RGB picture of the size, as our writer encodes it.
Bytes picture_png(std::uint32_t width, std::uint32_t height) {
  Bytes pixels(std::size_t{width} * height * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 / 3);
  auto png = image::write_png(image::PixelView{pixels.data(), width, height, 3});
  EXPECT_TRUE(png.has_value());
  return png ? std::move(*png) : Bytes{};
}

// A capture that answers the given PNG and counts its calls.
struct FixedCapture {
  Bytes png;
  bool occluded = false;
  int calls = 0;
  CaptureResult<CapturedWindowImage> operator()(WindowId) {
    ++calls;
    return CapturedWindowImage{png, occluded, std::nullopt};
  }
};

// With an out file, the call's confirmation settled that same path in its
// canonical form unless `confirmed` says otherwise.
ScreenshotJobRequest shot_request(std::uint32_t limit, std::optional<std::string> out_file = std::nullopt,
                                  std::optional<std::optional<std::string>> confirmed = std::nullopt) {
  std::optional<std::string> settled =
      confirmed ? *confirmed : (out_file ? std::optional<std::string>("\\\\?\\" + *out_file) : std::nullopt);
  return ScreenshotJobRequest{std::move(out_file), kShotApp, limit, true, std::move(settled)};
}

TEST(ScreenshotJob, NoCaptureAskedNoImage) {
  ManualClock clock;
  auto desktop = shot_desktop(clock, shot_fixture());
  ASSERT_TRUE(desktop);
  FixedCapture capture{picture_png(10, 10)};
  ScreenshotJobRequest request = shot_request(0);
  request.capture = false;
  const auto got = capture_window_screenshot_job(*desktop, request, capture);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(capture.calls, 0);
  EXPECT_FALSE(got->image || got->base64_image || got->written_path || got->unavailable);
}

// The long-edge limit: none, sides within it, and a resize that keeps the
// aspect ratio with sides rounded half away from zero.
TEST(ScreenshotJob, DownscalesToTheLimit) {
  ManualClock clock;
  auto desktop = shot_desktop(clock, shot_fixture());
  ASSERT_TRUE(desktop);
  const struct {
    const char* what;
    std::uint32_t width, height, limit;
    std::uint32_t returned_width, returned_height;
    bool unchanged;
  } cases[] = {
      {"limit 0 keeps the capture", 1200, 900, 0, 1200, 900, true},
      {"3000 x 2000 within 1000", 3000, 2000, 1000, 1000, 667, false},
      {"both sides within the limit", 640, 480, 640, 640, 480, true},
      {"portrait", 300, 901, 300, 100, 300, false},
      {"a side that rounds to 0 stays 1", 2000, 1, 100, 100, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FixedCapture capture{picture_png(c.width, c.height)};
    const auto got = capture_window_screenshot_job(*desktop, shot_request(c.limit), capture);
    ASSERT_TRUE(got.has_value()) << got.error();
    ASSERT_TRUE(got->image.has_value());
    EXPECT_EQ(got->captured_width, c.width);
    EXPECT_EQ(got->captured_height, c.height);
    EXPECT_EQ(got->returned_width, c.returned_width);
    EXPECT_EQ(got->returned_height, c.returned_height);
    const auto header = image::png_dimensions(*got->image);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->width, c.returned_width);
    EXPECT_EQ(header->height, c.returned_height);
    EXPECT_EQ(*got->image == capture.png, c.unchanged);
    EXPECT_EQ(got->base64_image, base64_encode(std::span<const std::uint8_t>(*got->image)));
    EXPECT_FALSE(got->written_path || got->unavailable);
  }
}

// Broken captures fail the job; a capture that gives no image does not.
TEST(ScreenshotJob, BrokenCapturesFailTheJob) {
  ManualClock clock;
  auto desktop = shot_desktop(clock, shot_fixture());
  ASSERT_TRUE(desktop);
  Bytes no_ihdr = picture_png(4, 4);
  no_ihdr[12] = 'X';
  Bytes bad_signature = picture_png(4, 4);
  bad_signature[1] = 'Q';
  const Bytes small = picture_png(4, 4);
  const struct {
    const char* what;
    Bytes png;
    std::uint32_t limit;
    std::string error;
  } cases[] = {
      {"empty", {}, 0, "PNG data too small"},
      {"23 bytes", Bytes(small.begin(), small.begin() + 23), 0, "PNG data too small"},
      {"a wrong signature", bad_signature, 0, "not a PNG: signature mismatch"},
      {"no IHDR first", no_ihdr, 0, "not a PNG: missing IHDR chunk"},
      {"no IHDR first, with a limit", no_ihdr, 2, "not a PNG: missing IHDR chunk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FixedCapture capture{c.png};
    const auto got = capture_window_screenshot_job(*desktop, shot_request(c.limit), capture);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.error);
  }
  // A header that promises more than its data holds fails in the resize.
  Bytes truncated = picture_png(64, 64);
  truncated.resize(40);
  FixedCapture capture{truncated};
  const auto got = capture_window_screenshot_job(*desktop, shot_request(16), capture);
  ASSERT_FALSE(got.has_value());
  EXPECT_FALSE(got.error().empty());
}

// The desktop's own captures: an ordinary window, a minimised one (the
// capture's text) and a screen-region copy with covering windows (the
// occluded text, the handle in lower-case hexadecimal).
TEST(ScreenshotJob, TheDesktopsCaptures) {
  {
    ManualClock clock;
    auto desktop = shot_desktop(clock, shot_fixture());
    ASSERT_TRUE(desktop);
    const auto got = capture_window_screenshot_job(*desktop, shot_request(0));
    ASSERT_TRUE(got.has_value()) << got.error();
    ASSERT_TRUE(got->image.has_value());
    EXPECT_EQ(got->unavailable, std::nullopt);
    EXPECT_EQ(got->returned_width, got->captured_width);
    EXPECT_GT(got->captured_width, 100u);
    const auto again = capture::capture_window_image(*desktop, kShotApp);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*got->image, again->png);
  }
  {
    ManualClock clock;
    Json fixture = shot_fixture();
    shot_app(fixture)["minimized"] = true;
    auto desktop = shot_desktop(clock, fixture);
    ASSERT_TRUE(desktop);
    const auto got = capture_window_screenshot_job(*desktop, shot_request(0));
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_FALSE(got->image || got->base64_image);
    EXPECT_EQ(got->unavailable,
              "cannot capture minimized window 0x1a2b: it has no rendered content. Call bring_to_front with this "
              "window_id to restore it first. The PrintWindow GDI path and the screen-region BitBlt fallback both "
              "return an all-black bitmap for iconic windows.");
  }
  {
    ManualClock clock;
    Json fixture = shot_fixture(Json::array(
        {Json{{"id", "tr"}, {"hwnd", 0x601}, {"class", "Other"}, {"pid", 100}, {"rect", {280, 40, 320, 60}},
              {"content", {{"fill", "#00FF00"}}}},
         Json{{"id", "bl"}, {"hwnd", 0x602}, {"class", "Other"}, {"pid", 100}, {"rect", {90, 190, 110, 210}},
              {"content", {{"fill", "#00FF00"}}}}}));
    shot_app(fixture)["class"] = "ApplicationFrameWindow";
    shot_app(fixture)["wgc"] = Json{{"first_frame_after", "never"}};
    auto desktop = shot_desktop(clock, fixture);
    ASSERT_TRUE(desktop);
    const auto got = capture_window_screenshot_job(*desktop, shot_request(0, "C:\\Shots\\occluded.png"));
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_FALSE(got->image || got->base64_image || got->written_path);
    EXPECT_EQ(got->unavailable,
              "cannot capture occluded window 0x1a2b: screen-region fallback contains covering-window pixels. Call "
              "bring_to_front with this window_id and take a fresh snapshot, or use get_desktop_state.");
    EXPECT_EQ(desktop->file_content(u"C:\\Shots\\occluded.png"), std::nullopt);
  }
  // A capture error is passed on as it is.
  ManualClock clock;
  auto desktop = shot_desktop(clock, shot_fixture());
  ASSERT_TRUE(desktop);
  const auto failing = [](WindowId) -> CaptureResult<CapturedWindowImage> {
    return std::unexpected(
        CaptureError("Windows.Graphics.Capture fallback failed: x; desktop-region fallback failed: y"));
  };
  const auto got = capture_window_screenshot_job(*desktop, shot_request(0), failing);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->unavailable, "Windows.Graphics.Capture fallback failed: x; desktop-region fallback failed: y");
}

// An out file: written whole at the confirmed path on the desktop's
// volume, that path echoed, no base64, the image kept for the scale; a
// call without a confirmed path, a confirmed path that no longer resolves
// to itself, and a failed write fail the job and write nothing.
TEST(ScreenshotJob, OutFile) {
  ManualClock clock;
  auto desktop = shot_desktop(clock, shot_fixture());
  ASSERT_TRUE(desktop);
  FixedCapture capture{picture_png(300, 200)};
  for (const char* path : {"C:\\Shots\\new.png", "C:\\Shots\\old.png"}) {
    SCOPED_TRACE(path);
    const auto got = capture_window_screenshot_job(*desktop, shot_request(150, path), capture);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->written_path, "\\\\?\\" + std::string(path));
    EXPECT_EQ(got->base64_image, std::nullopt);
    ASSERT_TRUE(got->image.has_value());
    EXPECT_EQ(got->returned_width, 150u);
    EXPECT_EQ(got->returned_height, 100u);
    EXPECT_EQ(desktop->file_content(platform::utf8_to_utf16(path)),
              std::string(got->image->begin(), got->image->end()));
  }
  // The file the agent named is not where the confirmation settled: only
  // the confirmed path is written.
  const auto elsewhere =
      capture_window_screenshot_job(*desktop, shot_request(0, "C:\\Shots\\asked.png", "\\\\?\\C:\\Shots\\settled.png"), capture);
  ASSERT_TRUE(elsewhere.has_value()) << elsewhere.error();
  EXPECT_EQ(elsewhere->written_path, "\\\\?\\C:\\Shots\\settled.png");
  EXPECT_TRUE(desktop->file_content(u"C:\\Shots\\settled.png").has_value());
  EXPECT_EQ(desktop->file_content(u"C:\\Shots\\asked.png"), std::nullopt);
  const struct {
    const char* path;
    std::optional<std::optional<std::string>> confirmed;  // unset: the path's canonical form
    const char* error;
  } failures[] = {
      {"C:\\Shots\\x.png", std::optional<std::string>(), "screenshot_out_file needs a confirmed output path"},
      {"C:\\Shots\\x.png", "", "screenshot_out_file needs a confirmed output path"},
      // Not in the stored case: not what a confirmation settles.
      {"c:\\shots\\OLD.png", "\\\\?\\c:\\shots\\OLD.png",
       "screenshot_out_file no longer resolves to the output path that was confirmed"},
      {"C:\\Missing\\x.png", std::nullopt, "The system cannot find the path specified. (os error 3)"},
      {"C:\\Shots", std::nullopt, "Access is denied. (os error 5)"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.path);
    const auto got = capture_window_screenshot_job(*desktop, shot_request(0, f.path, f.confirmed), capture);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), f.error);
  }
  EXPECT_EQ(desktop->file_content(u"C:\\Shots\\x.png"), std::nullopt);
  EXPECT_EQ(desktop->open_handles(), 0u);
}

TEST(CaptureScale, FactorsOrAFailure) {
  const auto unscaled = capture_scale(640, 480, 640, 480);
  ASSERT_TRUE(unscaled.has_value());
  EXPECT_EQ(unscaled->horizontal, 1.0);
  EXPECT_EQ(unscaled->vertical, 1.0);
  const auto scaled = capture_scale(1000, 667, 3000, 2000);
  ASSERT_TRUE(scaled.has_value());
  EXPECT_DOUBLE_EQ(scaled->horizontal, 3.0);
  EXPECT_DOUBLE_EQ(scaled->vertical, 2000.0 / 667.0);
  EXPECT_EQ(scaled->returned_width, 1000u);
  EXPECT_EQ(scaled->captured_height, 2000u);
  for (const auto& sizes : {std::array<std::uint32_t, 4>{0, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 0, 1}, {1, 1, 1, 0}}) {
    const auto got = capture_scale(sizes[0], sizes[1], sizes[2], sizes[3]);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "capture dimensions must be positive");
  }
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools::window_state
