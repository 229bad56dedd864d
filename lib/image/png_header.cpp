#include "lib/image/png_header.h"

#include <algorithm>
#include <array>

namespace zor::image {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::array<std::uint8_t, 4> kIhdr{'I', 'H', 'D', 'R'};

std::uint32_t big_endian_u32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

}  // namespace

std::expected<PngSize, std::string> png_dimensions(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 24) {
    return std::unexpected("PNG data too small");
  }
  if (!std::equal(kSignature.begin(), kSignature.end(), bytes.begin())) {
    return std::unexpected("not a PNG: signature mismatch");
  }
  if (!std::equal(kIhdr.begin(), kIhdr.end(), bytes.begin() + 12)) {
    return std::unexpected("not a PNG: missing IHDR chunk");
  }
  return PngSize{big_endian_u32(bytes.data() + 16), big_endian_u32(bytes.data() + 20)};
}

}  // namespace zor::image
