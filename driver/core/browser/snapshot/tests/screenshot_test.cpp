// The screenshot options in their order and with their texts, and the
// strict base64 reader of the capture's payload (expected bytes from
// `base64 -d`).

#include "driver/core/browser/snapshot/screenshot.h"

#include <gtest/gtest.h>

#include "common/base64.h"

namespace zor::driver::core::browser {
namespace {

std::string detail_of(const contract::ToolResult& result) {
  return result.structured_content->at("detail").get<std::string>();
}

TEST(ScreenshotOptions, CheckedInOrder) {
  const std::string range = "screenshot_quality must be an integer from 1 to 95, got ";
  const std::string shape =
      "screenshot_clip must be an object with exactly x, y, width, and height as finite numbers, got ";
  struct Case {
    Json arguments;
    std::string detail;  // empty: accepted
  };
  const Case cases[] = {
      {Json::object(), ""},
      {Json{{"screenshot_format", nullptr}}, ""},
      {Json{{"screenshot_format", "PNG"}}, "screenshot_format must be \"png\" or \"jpeg\", got \"PNG\""},
      {Json{{"screenshot_format", 1}}, "screenshot_format must be \"png\" or \"jpeg\", got 1"},
      {Json{{"screenshot_format", "jpeg"}, {"screenshot_quality", 85.0}}, range + "85.0"},
      {Json{{"screenshot_quality", 50}}, "screenshot_quality applies only with screenshot_format: \"jpeg\""},
      {Json{{"screenshot_format", "png"}, {"screenshot_quality", 0}}, range + "0"},
      {Json{{"screenshot_format", "jpeg"}, {"screenshot_quality", 96}}, range + "96"},
      {Json{{"screenshot_format", "jpeg"}, {"screenshot_quality", 95}}, ""},
      {Json{{"screenshot_format", "jpeg"}, {"screenshot_quality", 1}}, ""},
      {Json{{"max_image_dimension", 0}}, ""},
      {Json{{"max_image_dimension", 4294967295ull}}, ""},
      {Json{{"max_image_dimension", 4294967296ull}},
       "max_image_dimension must be an integer from 0 to 4294967295, got 4294967296"},
      {Json{{"max_image_dimension", -1}}, "max_image_dimension must be an integer from 0 to 4294967295, got -1"},
      {Json{{"screenshot_clip", {{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}}}}, ""},
      {Json{{"screenshot_clip", {{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}, {"z", 5}}}},
       shape + R"({"x":1,"y":2,"width":3,"height":4,"z":5})"},
      {Json{{"screenshot_clip", {{"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}}}}, shape + R"({"x":1,"y":2,"w":3,"h":4})"},
      {Json{{"screenshot_clip", {{"x", 1}, {"y", 2}, {"width", "3"}, {"height", 4}}}},
       shape + R"({"x":1,"y":2,"width":"3","height":4})"},
      {Json{{"screenshot_clip", Json::array()}}, shape + "[]"},
      {Json{{"screenshot_clip", {{"x", 1}, {"y", 2}, {"width", 0}, {"height", 4}}}},
       R"(screenshot_clip needs x >= 0, y >= 0, width > 0, and height > 0, got {"x":1,"y":2,"width":0,"height":4})"},
      {Json{{"screenshot_clip", {{"x", -1}, {"y", 2}, {"width", 1}, {"height", 4}}}},
       R"(screenshot_clip needs x >= 0, y >= 0, width > 0, and height > 0, got {"x":-1,"y":2,"width":1,"height":4})"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_screenshot_options(c.arguments);
    if (c.detail.empty()) {
      EXPECT_TRUE(parsed.has_value()) << c.arguments.dump() << ": " << detail_of(parsed.error());
      continue;
    }
    ASSERT_FALSE(parsed.has_value()) << c.arguments.dump();
    EXPECT_EQ(detail_of(parsed.error()), c.detail) << c.arguments.dump();
  }
  const auto jpeg = parse_screenshot_options(Json{{"screenshot_format", "jpeg"}});
  ASSERT_TRUE(jpeg);
  EXPECT_TRUE(jpeg->jpeg);
  EXPECT_EQ(jpeg->jpeg_quality, 85);
  EXPECT_FALSE(screenshot_options_present(Json{{"screenshot_clip", nullptr}}));
  EXPECT_TRUE(screenshot_options_present(Json{{"max_image_dimension", 0}}));
  EXPECT_FALSE(screenshot_options_present(Json::array()));
}

TEST(ScreenshotPayload, StrictBase64) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", ""},
      {"aGk=", "hi"},
      {"aGVsbG8=", "hello"},
      {"aGVsbG8h", "hello!"},
      {"aA==", "h"},
      {"aGk", std::nullopt},
      {"aG=k", std::nullopt},
      {"a===", std::nullopt},
      {"aGk=aGk=", std::nullopt},
      {"aG\nk", std::nullopt},
      {"aGk-", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto decoded = base64_decode_strict(c.text);
    if (!c.bytes) {
      EXPECT_FALSE(decoded.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(decoded.has_value()) << c.text << ": " << decoded.error();
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.bytes) << c.text;
  }
}

}  // namespace
}  // namespace zor::driver::core::browser
