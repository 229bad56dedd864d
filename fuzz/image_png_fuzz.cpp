// Feeds arbitrary bytes to the screenshot image path as a PNG: the decode
// under small limits must succeed or fail with one of its kinds; an image it
// decodes must survive our writer losslessly (written, decoded again, the
// same pixels), a downsizing and a JPEG encode must succeed, and a crosshair
// drawn at the centre must succeed. Any crash, sanitizer report or broken
// invariant is a failure.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <variant>
#include <vector>

#include "lib/image/png_check.h"
#include "lib/image/png_decode.h"
#include "lib/image/screenshot_image.h"

namespace image = zor::image;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> png(data, size);
  // Small limits keep the work per input small; the header check runs first,
  // so a hostile header never gets its pixels allocated.
  const zor::image::PngLimits limits{512, 512, 4u << 20};
  auto decoded = image::decode_png(png, image::DecodeChannels::rgba, limits);
  if (!decoded) return 0;
  if (decoded->channels != 4 || decoded->width == 0 || decoded->height == 0) std::abort();

  const image::RgbaSource source{std::span<const std::uint8_t>(decoded->pixels.get(), decoded->size()),
                                 decoded->width, decoded->height};
  auto written = image::encode_screenshot_image(source, 0, false, 0);
  if (!written || written->width != decoded->width || written->height != decoded->height) std::abort();
  auto again = image::decode_png(written->bytes, image::DecodeChannels::rgba, limits);
  if (!again || again->size() != decoded->size() ||
      std::memcmp(again->pixels.get(), decoded->pixels.get(), decoded->size()) != 0) {
    std::abort();
  }

  const std::uint32_t long_edge = std::max(decoded->width, decoded->height);
  if (long_edge > 1) {
    auto smaller = image::encode_screenshot_image(source, long_edge / 2, false, 0);
    if (!smaller) std::abort();
    const auto expected = image::size_within_long_edge(decoded->width, decoded->height, long_edge / 2);
    if (smaller->width != expected.width || smaller->height != expected.height) std::abort();
  }
  if (!image::encode_screenshot_image(source, 0, true, 80)) std::abort();
  if (!image::draw_click_crosshair(written->bytes, decoded->width / 2.0, decoded->height / 2.0)) std::abort();
  return 0;
}
