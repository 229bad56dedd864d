#include "infra/device-agent/shared/views.h"

#include <unistd.h>

#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <span>

#include "common/utf8.h"
#include "lib/image/image_file.h"
#include "lib/image/jpeg_writer.h"
#include "lib/image/resize.h"
#include "infra/device-agent/shared/pathx.h"

namespace zor::infra::device_agent::shared {

namespace {

// Where the first fault of the UTF-8 bytes starts; none when they are text.
std::optional<std::size_t> first_fault(std::string_view bytes) {
  std::int32_t at = 0;
  const auto length = static_cast<std::int32_t>(bytes.size());
  while (at < length) {
    const std::int32_t begin = at;
    UChar32 cp = 0;
    U8_NEXT(bytes.data(), at, length, cp);
    if (cp < 0) return static_cast<std::size_t>(begin);
  }
  return std::nullopt;
}

// Whether the bytes from `at` to the end are the start of one well-formed
// character that the end cut short.
bool cut_character(std::string_view tail) {
  return !tail.empty() && decode_utf8_step(tail, 0).truncated;
}

}  // namespace

std::string file_display_name(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return pathx_split_name(path).second;
}

std::expected<std::string, std::error_code> read_file_head(int descriptor) {
  return read_descriptor_up_to(descriptor, kFileHeadBytes);
}

std::optional<std::string> head_as_text(std::string_view bytes, std::uint64_t file_size) {
  const auto fault = first_fault(bytes);
  if (!fault) return std::string(bytes);
  if (file_size <= kFileHeadBytes) return std::nullopt;
  if (!cut_character(bytes.substr(*fault))) return std::nullopt;
  return std::string(bytes.substr(0, *fault));
}

std::optional<std::vector<std::uint8_t>> picture_to_jpeg(std::string_view bytes, std::uint32_t max_side) {
  namespace image = zor::image;
  // A JPEG frame holds each side in 16 bits.
  constexpr std::uint32_t kJpegSide = 65535;
  const std::span<const std::uint8_t> content(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  const auto format = image::image_format_for_content(content);
  if (!format) return std::nullopt;
  image::DecodeMemory memory;
  auto decoded = image::decode_image(content, *format, memory);
  if (!decoded || decoded->width == 0 || decoded->height == 0) return std::nullopt;
  image::Image picture = std::move(*decoded);
  if (picture.width > max_side || picture.height > max_side) {
    const double factor = std::min(static_cast<double>(max_side) / picture.width,
                                   static_cast<double>(max_side) / picture.height);
    const auto side = [&](std::uint32_t old) {
      return static_cast<std::uint32_t>(std::max<long long>(1, std::llround(old * factor)));
    };
    picture = image::resize_triangle(picture.view(), side(picture.width), side(picture.height));
  }
  if (picture.width > kJpegSide || picture.height > kJpegSide) return std::nullopt;
  // On white: (c * a + 255 * (255 - a)) / 255, the remainder dropped.
  image::Image rgb = image::Image::uninitialised(picture.width, picture.height, 3);
  const std::size_t pixels = std::size_t{picture.width} * picture.height;
  const std::uint8_t* in = picture.pixels.get();
  std::uint8_t* out = rgb.pixels.get();
  for (std::size_t i = 0; i < pixels; ++i, in += 4, out += 3) {
    const std::uint32_t alpha = in[3];
    for (int c = 0; c < 3; ++c) {
      out[c] = static_cast<std::uint8_t>((in[c] * alpha + 255 * (255 - alpha)) / 255);
    }
  }
  auto jpeg = image::write_jpeg(rgb.view(), 85);
  if (!jpeg) return std::nullopt;
  return std::move(*jpeg);
}

}  // namespace zor::infra::device_agent::shared
