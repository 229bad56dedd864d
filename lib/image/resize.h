#pragma once

// Resizing with a Lanczos filter of three lobes, separable: each output
// sample is a weighted sum of the input samples within three lobes of its
// centre, the lobes widened by the reduction factor when shrinking; the
// weights of each output sample are normalised to sum to 1, and positions
// beyond an edge take the edge pixel. Sample values are filtered as stored
// (no conversion to linear light) and channel by channel, alpha included
// (colours are not weighted by alpha). Rows are resized across first, one
// input row at a time into a small ring of rows, then down.

#include <cstdint>

#include "lib/image/pixels.h"

namespace zor::image {

// `source` and the target sides must be at least 1; 3 or 4 channels. An
// input of a megapixel or more is resized on two threads, each taking a
// band of output rows; the bytes are those of one thread.
Image resize_lanczos3(const PixelView& source, std::uint32_t width, std::uint32_t height);

// The same on `threads` threads (the calling one among them; 0 counts as 1,
// more than the output's rows as one a row). Any count gives the same bytes.
Image resize_lanczos3(const PixelView& source, std::uint32_t width, std::uint32_t height, std::uint32_t threads);

// The same with a triangle (linear) filter of support 1, widened by the
// reduction factor when shrinking; taps beyond an edge are left out and the
// rest renormalised. Across first, then down.
Image resize_triangle(const PixelView& source, std::uint32_t width, std::uint32_t height);

}  // namespace zor::image
