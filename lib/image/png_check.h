#pragma once

// Validation of a screenshot's PNG bytes before the capture registry keeps
// them: the header against the registry's limits, then a full decode.
//
// The form screenshots take (8-bit RGB or RGBA, not interlaced, the image
// data right after the header) is first checked without unfiltering the
// rows, which cannot fail: the chunks' CRCs, the zlib stream inflated by
// ISA-L (its Adler-32 included) to exactly one filter byte and one row per
// row, each filter byte 0 to 4. What that check passes decodes; whatever it
// cannot vouch for goes to the full decode, which decides.
//
// Decoding streams one row at a time into a single row buffer, so the memory
// a check holds is a few rows and the decoder's own state, never the decoded
// image; every allocation the decoder makes is charged against the caller's
// budget, and an allocation past it fails the check as a limit failure.

#include <cstdint>
#include <expected>
#include <span>

namespace zor::image {

struct PngLimits {
  std::uint32_t max_width = 16384;
  std::uint32_t max_height = 16384;
  // Memory the decoder may allocate for one check.
  std::uint64_t max_decode_bytes = 536870912;
};

enum class PngProblem : std::uint8_t {
  invalid,  // not a PNG, malformed or truncated
  limit,    // beyond the size limits, or the decoder ran out of its budget
};

struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Bytes per pixel of the decoded output: palettes expanded to RGB(A), grey
  // below 8 bits widened to 8, transparency chunks turned into alpha; 16-bit
  // samples stay 16 bits. 1 to 8.
  std::uint32_t decoded_bytes_per_pixel = 0;
};

// Reads the signature, the header and the chunks before the image data. A
// width or height beyond the limits is a limit problem.
std::expected<PngHeader, PngProblem> read_png_header(std::span<const std::uint8_t> png, const PngLimits& limits);

// Decodes every row of the image (every pass of an interlaced one) and
// discards the pixels; the quick check above stands in for the decode where
// it passes.
std::expected<void, PngProblem> decode_png(std::span<const std::uint8_t> png, const PngLimits& limits);

// The quick check alone: true when it settles that `png` decodes. For the
// tests, which hold that the driver's own pictures take it.
bool png_quick_check_passes(std::span<const std::uint8_t> png, const PngLimits& limits);

}  // namespace zor::image
