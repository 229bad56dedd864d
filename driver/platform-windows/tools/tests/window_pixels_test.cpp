#include "driver/platform-windows/tools/window_pixels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "common/clock.h"
#include "driver/core/session/registry.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::tools {
namespace {

using platform::Point;
using platform::WindowId;
using platform::sim::SimDesktop;

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr WindowId kWindow{0x100};

class ScreenshotPixelsTest : public ::testing::Test {
 protected:
  // A read of the window with a screenshot at `scale` screenshot pixels per
  // window pixel.
  void read(double scale) {
    auto recorded = store->record_window_snapshot(100, kWindow.value, {}, std::nullopt,
                                                  core::snapshot::FrameInput{true, scale, 200, 150});
    ASSERT_TRUE(recorded.has_value());
  }
  std::expected<std::pair<std::int32_t, std::int32_t>, contract::ToolResult> map(const Json& arguments, double x,
                                                                                double y) {
    return screenshot_point_to_window_pixels(*store, arguments, 100, kWindow, x, y);
  }

  ManualClock clock;
  core::session::SessionRegistry sessions{clock};
  std::shared_ptr<core::snapshot::SnapshotStore> store =
      std::make_shared<core::snapshot::SnapshotStore>("window-pixels-test", sessions, [](std::string_view) {});
};

TEST_F(ScreenshotPixelsTest, NativePixelsSkipTheScaleOnlyForTrue) {
  const auto native = map(Json{{"_native_window_pixels", true}}, 10.9, -3.7);
  ASSERT_TRUE(native.has_value());
  EXPECT_EQ(*native, (std::pair<std::int32_t, std::int32_t>{10, -3}));

  // Without a screenshot, the store's refusal comes back as it is.
  const auto missing = map(Json{{"_native_window_pixels", "true"}}, 1, 1);
  ASSERT_FALSE(missing.has_value());
  const auto expected = store->resolve_screenshot_frame(100, kWindow.value, std::nullopt);
  ASSERT_FALSE(expected.has_value());
  ASSERT_TRUE(missing.error().structured_content.has_value());
  EXPECT_EQ(missing.error().structured_content->value("code", std::string()), "screenshot_context_missing");
  EXPECT_EQ(missing.error().structured_content->dump(), expected.error().structured_content->dump());
  ASSERT_EQ(missing.error().content.size(), 1u);
  EXPECT_EQ(std::get<contract::TextContent>(missing.error().content[0]).text,
            std::get<contract::TextContent>(expected.error().content[0]).text);
}

TEST_F(ScreenshotPixelsTest, ScaledTruncatedAndSaturated) {
  // A screenshot at half size: a screenshot pixel is two window pixels.
  read(0.5);
  struct Row {
    double x, y;
    std::int32_t mapped_x, mapped_y;
  };
  const Row rows[] = {
      {10.75, 3, 21, 6},
      {-0.75, 0.2, -1, 0},
      {3e10, -3e10, kMax, kMin},
      {1073741823.5, -1073741824, kMax, kMin},
      {1073741823.25, 0, 2147483646, 0},
      {std::nan(""), std::numeric_limits<double>::infinity(), 0, kMax},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.x) + ", " + std::to_string(row.y));
    const auto mapped = map(Json::object(), row.x, row.y);
    ASSERT_TRUE(mapped.has_value());
    EXPECT_EQ(*mapped, (std::pair<std::int32_t, std::int32_t>{row.mapped_x, row.mapped_y}));
  }
}

// The window's rectangle and compositor frame decide the origin.
TEST(CapturePointToScreen, ShrunkFrameInsideTheRectangleElseTheCorner) {
  struct Row {
    const char* name;
    const char* window;  // a window entry's geometry fields
    Point point;
    Point screen;
  };
  const Row rows[] = {
      {"frame inside", R"("rect": [100, 200, 900, 800], "frame": [107, 200, 893, 793])", {5, 5}, {113, 206}},
      {"frame unavailable", R"("rect": [10, 20, 110, 120], "frame_error": "0x80263001")", {5, 5}, {15, 25}},
      {"frame outside", R"("rect": [100, 100, 200, 200], "frame": [0, 0, 150, 150])", {5, 5}, {105, 105}},
      {"frame left of the rectangle", R"("rect": [100, 100, 200, 200], "frame": [98, 100, 200, 200])", {0, 0},
       {100, 100}},
      {"frame beyond the far edge", R"("rect": [100, 100, 200, 200], "frame": [100, 100, 202, 200])", {0, 0},
       {100, 100}},
      {"shrunk frame empty", R"("rect": [100, 100, 200, 200], "frame": [120, 120, 122, 180])", {0, 0}, {100, 100}},
      {"shrinking overflows", R"("rect": [2147483000, 0, 2147483647, 100], "frame": [2147483647, 0, 2147483647, 100])",
       {1, 1}, {2147483001, 1}},
      {"the sum saturates", R"("rect": [2147483000, -2147483000, 2147483647, 0])", {1000, -1000}, {kMax, kMin}},
      {"empty rectangle", R"("rect": [10, 10, 10, 20])", {3, 4}, {3, 4}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto loaded = SimDesktop::from_text(
        std::string(R"({"processes": [{"pid": 100, "image": "C:\\a.exe"}], "windows": [{"id": "w", "class": "W",)"
                    R"( "title": "W", "pid": 100, )") +
        row.window + "}]}");
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(capture_point_to_screen(**loaded, (*loaded)->window("w"), row.point), row.screen);
  }
  // A window that is gone: the point unchanged.
  auto loaded = SimDesktop::from_text(R"({"processes": [{"pid": 100, "image": "C:\\a.exe"}]})");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(capture_point_to_screen(**loaded, WindowId{0xDEAD}, Point{7, 8}), (Point{7, 8}));
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools
