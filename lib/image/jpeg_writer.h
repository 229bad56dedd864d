#pragma once

// JPEG with libjpeg-turbo: baseline JFIF (density 1 x 1 without a unit),
// three channels (YCbCr), the Annex K tables scaled for the quality and the
// standard Huffman tables; chroma at half resolution both ways (4:2:0)
// unless the caller asks for full resolution (4:4:4). An RGBA
// image is read with its alpha bytes skipped, so dropping alpha costs no
// pass of its own. The library's failures come back as error values (its
// default handler would end the process).

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "lib/image/pixels.h"

namespace zor::image {

enum class ChromaSampling : std::uint8_t {
  half,  // Cb and Cr sampled 2 x 2 against Y's 1 x 1 (4:2:0)
  full,  // every component sampled 1 x 1 (4:4:4)
};

// `quality` as libjpeg takes it: 0 counts as 1, above 100 as 100.
std::expected<std::vector<std::uint8_t>, std::string> write_jpeg(const PixelView& image, std::uint8_t quality,
                                                                 ChromaSampling chroma = ChromaSampling::half);

}  // namespace zor::image
