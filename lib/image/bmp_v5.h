#pragma once

// BMP files of 8-bit pixels with a BITMAPV5HEADER, as the clipboard carries
// pictures (CF_DIBV5 is such a file without its 14-byte file header).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/image/pixels.h"

namespace zor::image {

// The file header and the BITMAPV5HEADER: where the pixel data starts.
inline constexpr std::size_t kBmpV5Headers = 14 + 124;

// A BMP file of the pixels (RGB or RGBA): the 14-byte file header, a
// 124-byte BITMAPV5HEADER (32 bits a pixel, bit fields with an alpha mask,
// sRGB), and the rows bottom up; RGB pixels get an opaque alpha.
std::vector<std::uint8_t> write_bmp_v5(const PixelView& rgba);

}  // namespace zor::image
