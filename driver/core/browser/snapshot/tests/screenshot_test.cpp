// The screenshot options in their order and with their texts, the strict
// base64 reader of the capture's payload (expected bytes from `base64 -d`),
// and the capture against a scripted browser: the clip sent, the payload
// bounds and the PNGs that claim more pixels than a decode may take.

#include "driver/core/browser/snapshot/screenshot.h"

#include <gtest/gtest.h>

#include "common/base64.h"
#include "driver/core/browser/snapshot/tests/scripted_tab.h"
#include "lib/image/png_writer.h"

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

// A PNG of w x h grey pixels.
std::vector<std::uint8_t> grey_png(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4, 128);
  return *image::write_png(image::PixelView{pixels.data(), width, height, 4});
}

std::uint32_t crc32_of(std::string_view bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (const unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

void put_chunk(std::string& out, std::string_view type, std::string_view data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  std::string body(type);
  body += data;
  out += body;
  put_u32(out, crc32_of(body));
}

// What a decompression bomb shows before its data: a well-formed header of
// a w x h RGBA image and a few bytes of a deflate stream.
std::vector<std::uint8_t> bomb_png(std::uint32_t width, std::uint32_t height) {
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string header;
  put_u32(header, width);
  put_u32(header, height);
  header += std::string("\x08\x06\x00\x00\x00", 5);
  put_chunk(out, "IHDR", header);
  put_chunk(out, "IDAT", std::string("\x78\x9c\xed\xc1\x01\x0d\x00\x00\x00\xc2\xa0", 11));
  put_chunk(out, "IEND", "");
  return std::vector<std::uint8_t>(out.begin(), out.end());
}

std::string base64_of(const std::vector<std::uint8_t>& bytes) {
  return base64_encode(std::span<const std::uint8_t>(bytes));
}

class ScreenshotScripted : public ::testing::Test {
 protected:
  // The viewport the metrics answer and the payload the capture answers.
  void answer(Json viewport, Json capture) {
    tab_.browser.on("Page.getLayoutMetrics", testing::result_of(Json{{"cssVisualViewport", std::move(viewport)}}));
    tab_.browser.on("Page.captureScreenshot", testing::result_of(std::move(capture)));
  }
  static Json viewport(double width = 1280, double height = 720) {
    return Json{{"pageX", 10}, {"pageY", 20}, {"clientWidth", width}, {"clientHeight", height}};
  }
  // "ok WxH", "invalid: <message>" or "refused: <message>".
  std::string capture(const Json& arguments = Json::object()) {
    auto options = parse_screenshot_options(arguments);
    if (!options) return "options: " + options.error().structured_content->at("detail").get<std::string>();
    auto shot = capture_tab_screenshot(*tab_.engine, tool::CallContext{}, "s", tab_.target_id, "tab-a", *options);
    if (!shot) {
      if (const auto* message = std::get_if<std::string>(&shot.error())) return "invalid: " + *message;
      return "refused: " + std::get<BrowserRefusal>(shot.error()).message;
    }
    last_ = *shot;
    return "ok " + std::to_string(shot->width) + "x" + std::to_string(shot->height);
  }

  testing::ScriptedSnapshotTab tab_;
  BrowserScreenshot last_;
};

TEST_F(ScreenshotScripted, TheClipIsCutToTheViewportAndSentInPageCoordinates) {
  answer(viewport(), Json{{"data", base64_of(grey_png(80, 100))}});
  ASSERT_EQ(capture(Json{{"screenshot_clip", {{"x", 1200}, {"y", 0}, {"width", 200}, {"height", 100}}}}),
            "ok 80x100");
  EXPECT_EQ(last_.clip_width, 80);
  EXPECT_EQ(last_.clip_state, 1);
  EXPECT_EQ(last_.pixel_to_css_scale_x, 1.0);
  Json sent;
  for (const Json& request : tab_.browser.received()) {
    if (request.value("method", "") == "Page.captureScreenshot") sent = request["params"];
  }
  EXPECT_EQ(sent.dump(),
            R"({"format":"png","fromSurface":true,"captureBeyondViewport":false,)"
            R"("clip":{"x":1210.0,"y":20.0,"width":80.0,"height":100.0,"scale":1.0}})");
  EXPECT_EQ(capture(Json{{"screenshot_clip", {{"x", 1280}, {"y", 0}, {"width", 200}, {"height", 100}}}}),
            "invalid: screenshot_clip lies outside the 1280x720 viewport");
  answer(viewport(1280.5), Json{{"data", base64_of(grey_png(80, 100))}});
  EXPECT_EQ(capture(Json{{"screenshot_clip", {{"x", 1280}, {"y", 0}, {"width", 200}, {"height", 100}}}}),
            "invalid: screenshot_clip lies outside the 1280.5x720 viewport");
  // A viewport of no width is the browser's fault, not the clip's.
  answer(viewport(0), Json{{"data", base64_of(grey_png(80, 100))}});
  EXPECT_EQ(capture(Json{{"screenshot_clip", {{"x", 1280}, {"y", 0}, {"width", 200}, {"height", 100}}}}),
            "refused: Page.getLayoutMetrics returned malformed data: visual viewport dimensions must be positive");
  tab_.browser.on("Page.getLayoutMetrics", testing::result_of(Json{{"cssVisualViewport", {{"pageX", 0}}}}));
  EXPECT_EQ(capture(), "refused: Page.getLayoutMetrics returned malformed data: missing or non-finite visual "
                       "viewport field pageY");
}

TEST(ScreenshotPayload, BeyondItsBoundsRefused) {
  const std::string malformed = "Page.captureScreenshot returned malformed data: ";
  const std::string oversized = "Page.captureScreenshot returned oversized data: ";
  // A PNG of exactly 16 MiB (its bytes after the end are the browser's
  // business) passes; 24 MiB, from 32 MiB of base64, do not.
  std::vector<std::uint8_t> exact = grey_png(2, 2);
  exact.resize(kMaxScreenshotPngBytes, 0);
  struct Case {
    const char* what;
    Json capture;
    std::string expected;  // empty: accepted
  };
  const Case cases[] = {
      {"no data", Json::object(), malformed + "missing base64 PNG payload"},
      {"data not a string", Json{{"data", 5}}, malformed + "missing base64 PNG payload"},
      {"empty data", Json{{"data", ""}}, malformed + "invalid PNG: PNG data too small"},
      {"not base64", Json{{"data", "aGk"}}, malformed + "base64 decode failed: "},
      {"32 MiB of base64 is decoded", Json{{"data", std::string(kMaxScreenshotBase64Bytes, 'A')}},
       oversized + "decoded PNG is 25165824 bytes; limit is 16777216"},
      {"one byte more is refused before decoding", Json{{"data", std::string(kMaxScreenshotBase64Bytes + 1, 'A')}},
       oversized + "encoded payload exceeds the browser screenshot limit"},
      {"16 MiB of PNG", Json{{"data", base64_of(exact)}}, ""},
      {"a bomb of 1 GiB of pixels", Json{{"data", base64_of(bomb_png(16384, 16384))}},
       oversized + "a PNG of 16384x16384 pixels exceeds the screenshot decode limits"},
      {"a bomb wider than a decode takes", Json{{"data", base64_of(bomb_png(100000, 1))}},
       oversized + "a PNG of 100000x1 pixels exceeds the screenshot decode limits"},
      {"within the limits", Json{{"data", base64_of(bomb_png(8000, 8000))}}, ""},
      {"a zero side", Json{{"data", base64_of(bomb_png(0, 10))}}, malformed + "PNG dimensions must be non-zero"},
  };
  for (const auto& c : cases) {
    const auto read = read_screenshot_payload(c.capture);
    if (c.expected.empty()) {
      EXPECT_TRUE(read.has_value()) << c.what << ": " << read.error().message;
      continue;
    }
    ASSERT_FALSE(read.has_value()) << c.what;
    EXPECT_EQ(read.error().kind, BrowserRefusalKind::route_unavailable);
    EXPECT_EQ(read.error().message.substr(0, c.expected.size()), c.expected) << c.what << ": " << read.error().message;
  }
}

TEST_F(ScreenshotScripted, ABombIsRefusedBeforeItIsDecoded) {
  for (const Json& arguments : {Json::object(), Json{{"screenshot_format", "jpeg"}}, Json{{"max_image_dimension", 8}}}) {
    answer(viewport(), Json{{"data", base64_of(bomb_png(16384, 16384))}});
    EXPECT_EQ(capture(arguments), "refused: Page.captureScreenshot returned oversized data: a PNG of 16384x16384 "
                                  "pixels exceeds the screenshot decode limits")
        << arguments.dump();
  }
  answer(viewport(), Json{{"data", ""}});
  EXPECT_EQ(capture(), "refused: Page.captureScreenshot returned malformed data: invalid PNG: PNG data too small");
}

TEST_F(ScreenshotScripted, ScalesDescribeTheReturnedImage) {
  // Two device pixels a CSS pixel: an 800x600 capture of a 400x300 viewport.
  answer(viewport(400, 300), Json{{"data", base64_of(grey_png(800, 600))}});
  ASSERT_EQ(capture(), "ok 800x600");
  EXPECT_EQ(last_.pixel_to_css_scale_x, 0.5);
  EXPECT_EQ(last_.pixel_to_css_scale_y, 0.5);
  EXPECT_EQ(last_.clip_state, 2);
  // Half the long side: one pixel a CSS pixel again, read back as a JPEG.
  ASSERT_EQ(capture(Json{{"max_image_dimension", 400}, {"screenshot_format", "jpeg"}}), "ok 400x300");
  EXPECT_EQ(last_.pixel_to_css_scale_x, 1.0);
  EXPECT_EQ(last_.pixel_to_css_scale_y, 1.0);
  EXPECT_EQ(last_.mime_type, "image/jpeg");
  const auto jpeg = base64_decode_strict(last_.data);
  ASSERT_TRUE(jpeg.has_value());
  EXPECT_EQ((*jpeg)[0], 0xff);
  EXPECT_EQ((*jpeg)[1], 0xd8);
  // 0 keeps the capture's size.
  ASSERT_EQ(capture(Json{{"max_image_dimension", 0}}), "ok 800x600");
}

// A PNG that is decoded here anyway is asked of the browser for speed; one
// that may go out as the browser wrote it keeps the browser's compression.
TEST_F(ScreenshotScripted, OnlyAPictureMadeAgainHereIsAskedForSpeed) {
  struct Case {
    Json arguments;
    bool for_speed;
  };
  const Case cases[] = {
      {Json::object(), false},
      {Json{{"screenshot_format", "png"}}, false},
      {Json{{"screenshot_format", "jpeg"}}, true},
      {Json{{"screenshot_format", "jpeg"}, {"max_image_dimension", 4000}}, true},
      // The 400x300 viewport's long side: nothing to make smaller.
      {Json{{"max_image_dimension", 400}}, false},
      {Json{{"max_image_dimension", 399}}, true},
      // The clip's long side counts, not the viewport's.
      {Json{{"max_image_dimension", 100}, {"screenshot_clip", {{"x", 0}, {"y", 0}, {"width", 100}, {"height", 50}}}},
       false},
      {Json{{"max_image_dimension", 99}, {"screenshot_clip", {{"x", 0}, {"y", 0}, {"width", 100}, {"height", 50}}}},
       true},
  };
  for (const Case& c : cases) {
    answer(viewport(400, 300), Json{{"data", base64_of(grey_png(400, 300))}});
    ASSERT_EQ(capture(c.arguments).substr(0, 3), "ok ") << c.arguments.dump();
    Json sent;
    for (const Json& request : tab_.browser.received()) {
      if (request.value("method", "") == "Page.captureScreenshot") sent = request["params"];
    }
    if (c.for_speed) {
      // After the four keys every capture sends, in their order.
      EXPECT_TRUE(sent.dump().starts_with(R"({"format":"png","fromSurface":true,"captureBeyondViewport":false,"clip":{)"))
          << sent.dump();
      EXPECT_TRUE(sent.dump().ends_with(R"(},"optimizeForSpeed":true})")) << sent.dump();
    } else {
      EXPECT_FALSE(sent.contains("optimizeForSpeed")) << c.arguments.dump();
    }
  }
}

}  // namespace
}  // namespace zor::driver::core::browser
