#pragma once

// Our PNG writer: 8-bit RGB or RGBA, not interlaced. Each row is filtered by
// the filter among None, Sub and Up whose filtered bytes, read as signed
// numbers, have the least sum of absolute values (one pass over the row
// finds the three sums), or, for screenshots sent out (`compact`), among
// None, Sub, Up and Paeth the one that leaves the fewest non-zero bytes
// (one vector pass again). The filtered rows go through ISA-L's igzip at
// level 1 in strips of about 64 KiB, with zlib framing, straight into IDAT
// chunks of up to 256 KiB, or, for `compact`, through our own deflate
// (`png_deflate.h`), whose matches look at the row above first; chunk
// checksums are zlib's CRC-32.
//
// Everything an encode needs (the deflate stream and its level buffer, the
// strip, a row of zeros) belongs to the call, so any number of threads may
// encode at once.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "lib/image/pixels.h"

namespace zor::image {

enum class RowFilters : std::uint8_t {
  adaptive,  // the least sum of magnitudes among None, Sub and Up per row: captures
  up,        // Up on every row (for comparison)
  compact,   // the fewest non-zero bytes among None, Sub, Up and Paeth per row: screenshots sent out
};


// The PNG file. Fails when a side is 0 or above 2^31 - 1, or the image has
// neither 3 nor 4 channels.
std::expected<std::vector<std::uint8_t>, std::string> write_png(const PixelView& image,
                                                                RowFilters filters = RowFilters::adaptive);

// The pieces, for the benchmark's other deflate implementations:
// the filtered image data (each row: its filter type, then its bytes) ...
std::size_t filtered_size(const PixelView& image);
void filter_image(const PixelView& image, RowFilters filters, std::uint8_t* out);
// ... and a PNG file around a complete zlib stream of it.
std::vector<std::uint8_t> png_around_zlib_stream(const PixelView& image, std::span<const std::uint8_t> zlib);

}  // namespace zor::image
