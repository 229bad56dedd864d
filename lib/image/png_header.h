#pragma once

// The one reader of a PNG's header: the size of an image from its first 24
// bytes, without looking at anything else of the file.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace zor::image {

struct PngSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Width and height from the IHDR chunk that must open every PNG: big-endian
// at bytes 16 and 20. Fails with "PNG data too small" (fewer than 24 bytes),
// "not a PNG: signature mismatch" or "not a PNG: missing IHDR chunk" (bytes
// 12 to 15). Chunk lengths and checksums are not verified.
std::expected<PngSize, std::string> png_dimensions(std::span<const std::uint8_t> bytes);

}  // namespace zor::image
