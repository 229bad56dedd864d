#include <gtest/gtest.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>

#include <jpeglib.h>

#include "lib/image/png_decode.h"
#include "lib/image/screenshot_image.h"
#include "lib/image/tests/png_fixtures.h"

namespace zor::image {
namespace {

using namespace testing;

struct JpegInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int components = 0;
  std::vector<std::uint8_t> rgb;
};

struct JpegErrors {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

[[noreturn]] void jpeg_test_error(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

// Reads a JPEG back with libjpeg; nothing when it is not one.
std::optional<JpegInfo> read_jpeg(const std::vector<std::uint8_t>& bytes) {
  static thread_local jpeg_decompress_struct info;
  static thread_local JpegErrors errors;
  static thread_local JpegInfo out;
  out = {};
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = jpeg_test_error;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), bytes.size());
  jpeg_read_header(&info, TRUE);
  out.components = info.num_components;
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  out.width = info.output_width;
  out.height = info.output_height;
  out.rgb.resize(std::size_t{out.width} * out.height * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.rgb.data() + std::size_t{info.output_scanline} * out.width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return out;
}

Image decode(const std::vector<std::uint8_t>& png) {
  auto image = decode_png(png, DecodeChannels::as_stored);
  EXPECT_TRUE(image.has_value()) << image.error().text;
  return image ? std::move(*image) : Image{};
}

std::vector<std::uint8_t> broken_data_png(std::uint32_t width, std::uint32_t height) {
  // A valid header over image data that cannot be decoded.
  auto png = ihdr(width, height, rgba, 8);
  for (const auto& c : {chunk("IDAT", {1, 2, 3, 4, 5}), chunk("IEND", {})}) {
    png.insert(png.end(), c.begin(), c.end());
  }
  return png;
}

TEST(EncodeScreenshotTest, PngSourceFailsOnItsHeader) {
  auto jpeg = std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE0};
  jpeg.resize(24, 0x11);
  auto not_ihdr = ihdr(10, 10, rgb, 8);
  std::memcpy(&not_ihdr[12], "sRGB", 4);
  const auto short_png = std::vector<std::uint8_t>(not_ihdr.begin(), not_ihdr.begin() + 23);
  for (std::uint32_t limit : {0u, 5u}) {
    for (bool as_jpeg : {false, true}) {
      EXPECT_EQ(encode_screenshot_image(PngSource{short_png}, limit, as_jpeg, 80).error(), "PNG data too small");
      EXPECT_EQ(encode_screenshot_image(PngSource{jpeg}, limit, as_jpeg, 80).error(), "not a PNG: signature mismatch");
      EXPECT_EQ(encode_screenshot_image(PngSource{not_ihdr}, limit, as_jpeg, 80).error(),
                "not a PNG: missing IHDR chunk");
    }
  }
}

TEST(EncodeScreenshotTest, PngWithinTheLimitPassesThroughUndecoded) {
  // The image data is garbage: only the header is looked at.
  const auto png = broken_data_png(3000, 1000);
  for (std::uint32_t limit : {0u, 3000u, 4000u}) {
    const auto out = encode_screenshot_image(PngSource{png}, limit, false, 80);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(out->bytes, png);
    EXPECT_EQ(out->width, 3000u);
    EXPECT_EQ(out->height, 1000u);
  }
  EXPECT_EQ(encode_screenshot_image(PngSource{png}, 2999, false, 80).error().rfind("PNG decode failed: ", 0), 0u);
  EXPECT_EQ(encode_screenshot_image(PngSource{png}, 0, true, 80).error().rfind("PNG decode failed: ", 0), 0u);
}

TEST(EncodeScreenshotTest, PngOverTheLimitIsResizedKeepingItsChannels) {
  const auto png = rgb_png(3000, 1000);
  const auto out = encode_screenshot_image(PngSource{png}, 1500, false, 80);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->width, 1500u);
  EXPECT_EQ(out->height, 500u);
  const Image small = decode(out->bytes);
  EXPECT_EQ(small.width, 1500u);
  EXPECT_EQ(small.height, 500u);
  EXPECT_EQ(small.channels, 3u);

  const auto rgba_png = build_png({.width = 40, .height = 90, .color = rgba, .samples = test_pixels(40, 90, 4)});
  const auto tall = encode_screenshot_image(PngSource{rgba_png}, 30, false, 80);
  ASSERT_TRUE(tall.has_value());
  EXPECT_EQ(tall->width, 13u);  // 13.33
  EXPECT_EQ(tall->height, 30u);
  EXPECT_EQ(decode(tall->bytes).channels, 4u);

  const auto jpeg = encode_screenshot_image(PngSource{png}, 1500, true, 80);
  ASSERT_TRUE(jpeg.has_value());
  EXPECT_EQ(jpeg->width, 1500u);
  EXPECT_EQ(jpeg->height, 500u);
  const auto info = read_jpeg(jpeg->bytes);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->width, 1500u);
  EXPECT_EQ(info->height, 500u);
  EXPECT_EQ(info->components, 3);
}

TEST(EncodeScreenshotTest, OnlyEightBitRgbAndRgbaAreDecoded) {
  const PngSpec grey{.width = 40, .height = 20, .color = gray, .samples = std::vector<std::uint8_t>(800, 9)};
  const PngSpec deep{.width = 40, .height = 20, .color = rgba, .depth = 16,
                     .samples = std::vector<std::uint8_t>(40 * 20 * 8, 9)};
  EXPECT_EQ(encode_screenshot_image(PngSource{build_png(grey)}, 10, false, 80).error(),
            "unsupported color type for resize: Gray8");
  EXPECT_EQ(encode_screenshot_image(PngSource{build_png(deep)}, 10, true, 80).error(),
            "unsupported color type for resize: Rgba16");
  EXPECT_EQ(encode_screenshot_image(PngSource{build_png(grey)}, 0, true, 80).error(),
            "unsupported color type for JPEG: Gray8");
  // Within the limit, without JPEG: passed through whatever its type.
  EXPECT_TRUE(encode_screenshot_image(PngSource{build_png(deep)}, 40, false, 80).has_value());
}

TEST(EncodeScreenshotTest, PngBeyondTheDecodeLimitsFailsClearly) {
  const auto png = broken_data_png(16384, 16384);
  EXPECT_EQ(encode_screenshot_image(PngSource{png}, 1568, false, 80).error(),
            "PNG too large to decode: 16384x16384 pixels need 1073741824 bytes, beyond the limit of 536870912");
  EXPECT_EQ(draw_click_crosshair(broken_data_png(16385, 2), 1, 1).error(),
            "PNG too large to decode: 16385x2 pixels, beyond the limit of 16384x16384");
}

TEST(EncodeScreenshotTest, JpegDropsAlphaAndKeepsTheSize) {
  // Flat colours, so JPEG's loss stays small; alpha varies and must not leak
  // into the colours.
  std::vector<std::uint8_t> rgba(64 * 32 * 4);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    const bool left = (i / 4) % 64 < 32;
    rgba[i] = left ? 200 : 20;
    rgba[i + 1] = left ? 40 : 180;
    rgba[i + 2] = 90;
    rgba[i + 3] = static_cast<std::uint8_t>(i);
  }
  for (const bool from_png : {false, true}) {
    auto png = build_png({.width = 64, .height = 32, .color = ColorType::rgba, .samples = rgba});
    const auto out = from_png ? encode_screenshot_image(PngSource{png}, 0, true, 90)
                              : encode_screenshot_image(RgbaSource{rgba, 64, 32}, 0, true, 90);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(out->width, 64u);
    EXPECT_EQ(out->height, 32u);
    const auto info = read_jpeg(out->bytes);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->components, 3);
    for (std::size_t p = 0; p < 64 * 32; ++p) {
      if (p % 64 == 31 || p % 64 == 32) {
        continue;  // the edge between the halves rings
      }
      for (std::size_t c = 0; c < 3; ++c) {
        ASSERT_NEAR(info->rgb[p * 3 + c], rgba[p * 4 + c], 6) << "pixel " << p;
      }
    }
  }
  // Quality is passed on: 1 is much smaller than 100.
  const auto noisy = test_pixels(200, 100, 4);
  const auto low = encode_screenshot_image(RgbaSource{noisy, 200, 100}, 0, true, 1);
  const auto high = encode_screenshot_image(RgbaSource{noisy, 200, 100}, 0, true, 100);
  ASSERT_TRUE(low.has_value() && high.has_value());
  EXPECT_LT(low->bytes.size() * 3, high->bytes.size());
}

TEST(EncodeScreenshotTest, RawSourceChecksItsBuffer) {
  const auto pixels = test_pixels(20, 10, 4);
  auto short_buffer = std::span(pixels).first(pixels.size() - 1);
  std::vector<std::uint8_t> long_buffer = pixels;
  long_buffer.push_back(0);

  EXPECT_EQ(encode_screenshot_image(RgbaSource{short_buffer, 20, 10}, 0, false, 80).error(),
            "encode_rgba_to_png: buffer size 799 != w(20) * h(10) * 4");
  EXPECT_EQ(encode_screenshot_image(RgbaSource{long_buffer, 20, 10}, 20, false, 80).error(),
            "encode_rgba_to_png: buffer size 801 != w(20) * h(10) * 4");
  constexpr auto max = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(encode_screenshot_image(RgbaSource{pixels, max, max}, 0, false, 80).error(),
            "encode_rgba_to_png: buffer size 800 != w(4294967295) * h(4294967295) * 4");
  // Resizing or JPEG: a short buffer or an overflowing size fails, a longer
  // one is read up to its size.
  EXPECT_EQ(encode_screenshot_image(RgbaSource{short_buffer, 20, 10}, 0, true, 80).error(),
            "invalid RGBA buffer for w=20 h=10");
  EXPECT_EQ(encode_screenshot_image(RgbaSource{short_buffer, 20, 10}, 10, false, 80).error(),
            "invalid RGBA buffer for w=20 h=10");
  EXPECT_EQ(encode_screenshot_image(RgbaSource{pixels, max, max}, 100, false, 80).error(),
            "invalid RGBA buffer for w=4294967295 h=4294967295");
  EXPECT_EQ(encode_screenshot_image(RgbaSource{pixels, 0x80000000u, 2}, 0, true, 80).error(),
            "invalid RGBA buffer for w=2147483648 h=2");
  EXPECT_TRUE(encode_screenshot_image(RgbaSource{long_buffer, 20, 10}, 10, false, 80).has_value());
  EXPECT_TRUE(encode_screenshot_image(RgbaSource{long_buffer, 20, 10}, 0, true, 80).has_value());
  // An empty image cannot be encoded or resized.
  EXPECT_EQ(encode_screenshot_image(RgbaSource{{}, 0, 5}, 0, false, 80).error(), "cannot encode a PNG of 0x5 pixels");
  EXPECT_EQ(encode_screenshot_image(RgbaSource{{}, 0, 5}, 3, false, 80).error(),
            "cannot resize an image of 0x5 pixels");
}

TEST(EncodeScreenshotTest, RawSourceIsEncodedOrResized) {
  const auto pixels = test_pixels(30, 12, 4);
  const auto same = encode_screenshot_image(RgbaSource{pixels, 30, 12}, 30, false, 80);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->width, 30u);
  EXPECT_EQ(same->height, 12u);
  const Image back = decode(same->bytes);
  EXPECT_EQ(std::vector<std::uint8_t>(back.pixels.get(), back.pixels.get() + back.size()), pixels);

  const auto smaller = encode_screenshot_image(RgbaSource{pixels, 30, 12}, 7, false, 80);
  ASSERT_TRUE(smaller.has_value());
  EXPECT_EQ(smaller->width, 7u);
  EXPECT_EQ(smaller->height, 3u);  // 2.8
  const Image small = decode(smaller->bytes);
  EXPECT_EQ(small.width, 7u);
  EXPECT_EQ(small.channels, 4u);

  const auto sliver = encode_screenshot_image(RgbaSource{test_pixels(3000, 1, 4), 3000, 1}, 1000, true, 80);
  ASSERT_TRUE(sliver.has_value()) << sliver.error();
  EXPECT_EQ(sliver->width, 1000u);
  EXPECT_EQ(sliver->height, 1u) << "a side that rounds to 0 is kept at 1";
  EXPECT_EQ(read_jpeg(sliver->bytes)->height, 1u);
}

// --- crosshair -------------------------------------------------------------

constexpr std::uint8_t kRed[4] = {255, 26, 26, 242};

struct Canvas {
  std::uint32_t width;
  std::uint32_t height;
  std::vector<std::uint8_t> before;  // RGBA
  Image after;

  bool painted(std::int64_t x, std::int64_t y) const {
    return std::memcmp(&after.pixels[(static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4], kRed,
                       4) == 0;
  }
};

Canvas crosshair_on(std::uint32_t width, std::uint32_t height, double x, double y) {
  Canvas canvas{width, height, test_pixels(width, height, 4, 3), {}};
  for (std::size_t i = 3; i < canvas.before.size(); i += 4) {
    canvas.before[i] = 7;  // nearly transparent: the colour must replace, not blend
  }
  const auto png = build_png({.width = width, .height = height, .color = rgba, .samples = canvas.before});
  const auto out = draw_click_crosshair(png, x, y);
  EXPECT_TRUE(out.has_value()) << out.error();
  if (out) {
    canvas.after = decode(*out);
  }
  return canvas;
}

TEST(ClickCrosshairTest, GeometryOnAFullHdImage) {
  const Canvas c = crosshair_on(1920, 1080, 960.9, 540.2);
  ASSERT_EQ(c.after.channels, 4u);
  const std::int64_t cx = 960;
  const std::int64_t cy = 540;
  // Stroke 4: offsets -2 to +2 across each arm.
  for (std::int64_t o = -2; o <= 2; ++o) {
    EXPECT_TRUE(c.painted(cx + 40, cy + o)) << o;
    EXPECT_TRUE(c.painted(cx + o, cy - 40)) << o;
  }
  EXPECT_FALSE(c.painted(cx + 40, cy - 3));
  EXPECT_FALSE(c.painted(cx + 40, cy + 3));
  EXPECT_FALSE(c.painted(cx + 3, cy - 40));
  // Arms of 48.
  EXPECT_TRUE(c.painted(cx + 48, cy));
  EXPECT_TRUE(c.painted(cx - 48, cy));
  EXPECT_TRUE(c.painted(cx, cy + 48));
  EXPECT_FALSE(c.painted(cx + 49, cy));
  EXPECT_FALSE(c.painted(cx, cy - 49));
  // Ring of radius 24: at 45 degrees the sample starts at trunc(16.97) - 2
  // and steps down-right 5 times, painting two pixels a step.
  for (std::int64_t t = 0; t <= 4; ++t) {
    EXPECT_TRUE(c.painted(cx + 14 + t, cy + 14 + t));
    EXPECT_TRUE(c.painted(cx + 15 + t, cy + 14 + t));
  }
  EXPECT_FALSE(c.painted(cx + 10, cy + 10)) << "inside the ring";
  EXPECT_FALSE(c.painted(cx + 30, cy + 30)) << "outside the ring";
  // With 288 samples the ring is closed: walking out from the centre along
  // any of these directions crosses it.
  for (double degrees = 0; degrees < 360; degrees += 7.5) {
    const double a = degrees * std::numbers::pi / 180.0;
    bool crossed = false;
    for (double r = 20; r <= 28 && !crossed; r += 0.25) {
      crossed = c.painted(cx + static_cast<std::int64_t>(std::lround(std::cos(a) * r)),
                          cy + static_cast<std::int64_t>(std::lround(std::sin(a) * r)));
    }
    EXPECT_TRUE(crossed) << degrees;
  }
  // Every changed pixel is the crosshair's colour and lies within its reach;
  // everything else is as it was.
  std::size_t changed = 0;
  for (std::int64_t y = 0; y < 1080; ++y) {
    for (std::int64_t x = 0; x < 1920; ++x) {
      const std::size_t at = (static_cast<std::size_t>(y) * 1920 + static_cast<std::size_t>(x)) * 4;
      if (std::memcmp(&c.after.pixels[at], &c.before[at], 4) == 0) {
        continue;
      }
      ++changed;
      ASSERT_TRUE(c.painted(x, y)) << x << "," << y;
      ASSERT_LE(std::abs(x - cx), 48) << x << "," << y;
      ASSERT_LE(std::abs(y - cy), 48) << x << "," << y;
    }
  }
  EXPECT_GT(changed, 945u) << "the cross alone paints 945 pixels";
}

TEST(ClickCrosshairTest, ClipsAtTheEdges) {
  const Canvas corner = crosshair_on(300, 200, 0, 0);
  // W = 300: stroke 1 (offsets 0 and 1), arm 12, radius 6.
  EXPECT_TRUE(corner.painted(0, 0));
  EXPECT_TRUE(corner.painted(12, 0));
  EXPECT_TRUE(corner.painted(12, 1));
  EXPECT_TRUE(corner.painted(0, 12));
  EXPECT_FALSE(corner.painted(13, 0));
  EXPECT_FALSE(corner.painted(12, 2));
  const Canvas far = crosshair_on(300, 200, 299.99, 199.5);
  EXPECT_TRUE(far.painted(299, 199));
  EXPECT_TRUE(far.painted(287, 199));
  EXPECT_TRUE(far.painted(299, 187));
  EXPECT_FALSE(far.painted(286, 199));
}

TEST(ClickCrosshairTest, RefusesPointsOutsideAndTypesItCannotDraw) {
  const auto png = build_png({.width = 40, .height = 30, .color = rgb, .samples = test_pixels(40, 30, 3)});
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  const std::pair<double, double> outside[] = {{40, 0},  {0, 30},   {-0.5, 3}, {3, -1},
                                               {nan, 1}, {1, nan},  {inf, 1},  {1, -inf}};
  for (auto [x, y] : outside) {
    EXPECT_EQ(draw_click_crosshair(png, x, y).error(), "click point is outside the retained image") << x << "," << y;
  }
  // RGB comes back as RGBA, opaque where nothing was drawn.
  const auto out = draw_click_crosshair(png, 39.5, 29.5);
  ASSERT_TRUE(out.has_value());
  const Image image = decode(*out);
  EXPECT_EQ(image.channels, 4u);
  EXPECT_EQ(image.pixels[3], 255);
  EXPECT_EQ(0, std::memcmp(&image.pixels[(29 * 40 + 39) * 4], kRed, 4));

  const PngSpec grey{.width = 4, .height = 4, .color = gray_alpha, .samples = std::vector<std::uint8_t>(32, 1)};
  EXPECT_EQ(draw_click_crosshair(build_png(grey), 1, 1).error(), "unsupported color type for crosshair: GrayAlpha8");
  EXPECT_EQ(draw_click_crosshair(std::vector<std::uint8_t>(10, 0), 1, 1).error().rfind("PNG decode failed: ", 0), 0u);
}

}  // namespace
}  // namespace zor::image
