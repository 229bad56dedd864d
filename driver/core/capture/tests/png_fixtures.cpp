#include "driver/core/capture/tests/png_fixtures.h"

#include <png.h>
#include <zlib.h>

#include <cstring>
#include <stdexcept>

namespace zor::driver::core::capture::testing {
namespace {

void put_u32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<std::uint8_t>(value >> 24);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 16);
  bytes[at + 2] = static_cast<std::uint8_t>(value >> 8);
  bytes[at + 3] = static_cast<std::uint8_t>(value);
}

}  // namespace

std::vector<std::uint8_t> make_png(std::uint32_t width, std::uint32_t height, PngKind kind) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  switch (kind) {
    case PngKind::gray8: image.format = PNG_FORMAT_GRAY; break;
    case PngKind::rgb8: image.format = PNG_FORMAT_RGB; break;
    case PngKind::rgba8: image.format = PNG_FORMAT_RGBA; break;
    case PngKind::rgba16: image.format = PNG_FORMAT_LINEAR_RGB_ALPHA; break;
  }
  const std::size_t component = kind == PngKind::rgba16 ? 2 : 1;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = static_cast<std::uint8_t>((i / component) * 7 % 251);
  }
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) {
    throw std::runtime_error(image.message);
  }
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) {
    throw std::runtime_error(image.message);
  }
  out.resize(size);
  return out;
}

std::vector<std::uint8_t> with_header_size(std::vector<std::uint8_t> png, std::uint32_t width, std::uint32_t height) {
  // Signature (8), IHDR length (4), "IHDR" (4), width at 16, height at 20,
  // 13 data bytes, CRC at 29 over type and data.
  put_u32(png, 16, width);
  put_u32(png, 20, height);
  put_u32(png, 29, static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17)));
  return png;
}

std::size_t first_idat_data(const std::vector<std::uint8_t>& png) {
  std::size_t at = 8;
  while (at + 8 <= png.size()) {
    const std::uint32_t length = std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 |
                                 std::uint32_t{png[at + 2]} << 8 | png[at + 3];
    if (std::memcmp(png.data() + at + 4, "IDAT", 4) == 0) {
      return at + 8;
    }
    at += 12 + length;
  }
  throw std::runtime_error("no IDAT");
}

}  // namespace zor::driver::core::capture::testing
