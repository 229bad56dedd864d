#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "driver/core/window_state/screenshot_frames.h"

namespace zor::driver::core::window_state {
namespace {

Json element_with_frame(Json frame) { return Json{{"element_index", 1}, {"frame", std::move(frame)}}; }

TEST(ScreenshotFramesTest, ScalesFramesRelativeToTheWindow) {
  const Json elements = Json::array({
      element_with_frame({{"x", 110}, {"y", 220}, {"w", 50}, {"h", 20}}),
      element_with_frame({{"x", 101}, {"y", 203}, {"w", 3}, {"h", 5}}),           // .5 rounds away from zero
      element_with_frame({{"x", 99.0}, {"y", 197}, {"w", -3}, {"h", 0}}),          // negative halves too
      element_with_frame({{"x", 1e300}, {"y", -1e300}, {"w", 1u}, {"h", 2}}),      // saturates
      element_with_frame({{"x", 110}, {"y", 220}, {"w", "50"}, {"h", 20}}),        // not numeric: left alone
      element_with_frame(nullptr),
      Json{{"element_index", 7}},
      Json("not an object"),
  });
  const Json out = scale_screenshot_frames(elements, 100, 200, 0.5);
  ASSERT_EQ(out.size(), elements.size());
  EXPECT_EQ(out[0]["screenshot_frame"], (Json{{"x", 5}, {"y", 10}, {"w", 25}, {"h", 10}}));
  EXPECT_EQ(compact(out[0]), R"({"element_index":1,"frame":{"x":110,"y":220,"w":50,"h":20},)"
                             R"("screenshot_frame":{"x":5,"y":10,"w":25,"h":10}})");
  EXPECT_EQ(out[1]["screenshot_frame"], (Json{{"x", 1}, {"y", 2}, {"w", 2}, {"h", 3}}));
  EXPECT_EQ(out[2]["screenshot_frame"], (Json{{"x", -1}, {"y", -2}, {"w", -2}, {"h", 0}}));
  EXPECT_EQ(out[3]["screenshot_frame"]["x"], std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(out[3]["screenshot_frame"]["y"], std::numeric_limits<std::int64_t>::min());
  for (std::size_t i = 4; i < elements.size(); ++i) {
    EXPECT_EQ(out[i], elements[i]) << i;
  }

  for (double scale : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(scale_screenshot_frames(elements, 100, 200, scale), elements) << scale;
  }
  EXPECT_EQ(scale_screenshot_frames(Json::object(), 0, 0, 1), Json::object());
}

TEST(ScreenshotFramesTest, RoundsHalfAwayFromZeroSaturatingWithNanAsZero) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  const std::pair<double, std::int64_t> cases[] = {
      {0.5, 1},   {-0.5, -1},  {1.49, 1}, {2.5, 3}, {-2.5, -3}, {std::numeric_limits<double>::quiet_NaN(), 0},
      {inf, max}, {-inf, min}, {9.3e18, max}, {-9.3e18, min}, {9223372036854774784.0, 9223372036854774784},
  };
  for (auto [value, expected] : cases) {
    EXPECT_EQ(round_saturating(value), expected) << value;
  }
}

TEST(ScreenshotFramesTest, FrameScaleOnlyWhenMadeSmaller) {
  Json result{{"window_id", 3}};
  add_frame_scale(result, 1920, 1920);
  add_frame_scale(result, 2000, 1920);
  EXPECT_EQ(result, (Json{{"window_id", 3}}));
  add_frame_scale(result, 960, 1920);
  EXPECT_EQ(compact(result), R"({"window_id":3,"frame_scale":0.5,"screenshot_original_width":1920})");
  // Written again: the members keep their places.
  result["after"] = true;
  add_frame_scale(result, 480, 1920);
  EXPECT_EQ(compact(result), R"({"window_id":3,"frame_scale":0.25,"screenshot_original_width":1920,"after":true})");
  Json not_object = Json::array();
  add_frame_scale(not_object, 1, 2);
  add_coordinate_frame_note(not_object);
  EXPECT_EQ(not_object, Json::array());
}

TEST(ScreenshotFramesTest, CoordinateFrameNote) {
  Json result{{"snapshot_id", "s00000001"}};
  add_coordinate_frame_note(result);
  EXPECT_EQ(compact(result),
            R"({"snapshot_id":"s00000001","coordinate_frame":"window","frame_note":"x/y for click / double_click / )"
            R"(right_click / drag / scroll on this window are pixels of THIS screenshot (window-local, )"
            R"(0..screenshot_width x 0..screenshot_height), as is each element's screenshot_frame; an element's )"
            R"(frame is in screen coordinates, so pass the centre of its screenshot_frame, not of its frame, as x/y. )"
            R"(frame_scale < 1 says the window was downsized to this screenshot. window_bounds is where it sits on )"
            R"(the screen. Pass scope:\"desktop\" only for get_desktop_state pixels."})");
}

}  // namespace
}  // namespace zor::driver::core::window_state
