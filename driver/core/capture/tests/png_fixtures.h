#pragma once

// PNGs for the capture tests, written with libpng.

#include <cstdint>
#include <vector>

namespace zor::driver::core::capture::testing {

enum class PngKind { gray8, rgb8, rgba8, rgba16 };

// A width x height image of the given kind (a gradient, so rows differ).
std::vector<std::uint8_t> make_png(std::uint32_t width, std::uint32_t height, PngKind kind = PngKind::rgb8);

// `png` with its header changed to claim another size (CRC fixed up). The
// image data stays what it was.
std::vector<std::uint8_t> with_header_size(std::vector<std::uint8_t> png, std::uint32_t width, std::uint32_t height);

// Byte offset of the first IDAT chunk's data.
std::size_t first_idat_data(const std::vector<std::uint8_t>& png);

}  // namespace zor::driver::core::capture::testing
