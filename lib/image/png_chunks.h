#pragma once

// The chunk walk of a PNG, shared by the fast decoder of our own PNGs and
// the capture registry's quick check: the signature, big-endian lengths,
// and a chunk taken only when it lies inside the bytes and its CRC matches.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace zor::image {

inline constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

inline std::uint32_t png_read_be32(const std::uint8_t* at) {
  return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 | at[3];
}

// The chunk at `at`: its data's length when the chunk lies inside the bytes
// and its CRC over type and data matches; nothing otherwise.
inline std::optional<std::uint32_t> checked_png_chunk(std::span<const std::uint8_t> png, std::size_t at) {
  if (png.size() < 12 || at > png.size() - 12) return std::nullopt;
  const std::uint32_t length = png_read_be32(png.data() + at);
  if (length > 0x7FFFFFFFu || length > png.size() - 12 - at) return std::nullopt;
  const auto crc = static_cast<std::uint32_t>(crc32(0, png.data() + at + 4, length + 4));
  if (crc != png_read_be32(png.data() + at + 8 + length)) return std::nullopt;
  return length;
}

}  // namespace zor::image
