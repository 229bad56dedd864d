#pragma once

// JPEG with libjpeg-turbo: baseline, 4:2:0, three channels (YCbCr). An RGBA
// image is read with its alpha bytes skipped, so dropping alpha costs no
// pass of its own. The library's failures come back as error values (its
// default handler would end the process).

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "driver/core/image/pixels.h"

namespace zor::driver::core::image {

// `quality` as libjpeg takes it: 0 counts as 1, above 100 as 100.
std::expected<std::vector<std::uint8_t>, std::string> write_jpeg(const PixelView& image, std::uint8_t quality);

}  // namespace zor::driver::core::image
