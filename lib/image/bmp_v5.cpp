#include "lib/image/bmp_v5.h"

#include <algorithm>

namespace zor::image {
namespace {

void write_le32(std::uint8_t* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void write_le16(std::uint8_t* out, std::uint16_t v) {
  out[0] = static_cast<std::uint8_t>(v);
  out[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

std::vector<std::uint8_t> write_bmp_v5(const PixelView& rgba) {
  const std::size_t row = std::size_t{rgba.width} * 4;
  const std::size_t image = row * rgba.height;
  std::vector<std::uint8_t> out(kBmpV5Headers + image);
  std::uint8_t* p = out.data();
  p[0] = 'B';
  p[1] = 'M';
  write_le32(p + 2, static_cast<std::uint32_t>(std::min<std::size_t>(out.size(), 0xFFFFFFFFu)));
  write_le32(p + 10, static_cast<std::uint32_t>(kBmpV5Headers));
  std::uint8_t* info = p + 14;
  write_le32(info + 0, 124);
  write_le32(info + 4, rgba.width);
  write_le32(info + 8, rgba.height);  // positive: rows bottom up
  write_le16(info + 12, 1);
  write_le16(info + 14, 32);
  write_le32(info + 16, 3);  // BI_BITFIELDS
  write_le32(info + 20, static_cast<std::uint32_t>(std::min<std::size_t>(image, 0xFFFFFFFFu)));
  write_le32(info + 24, 2835);  // 72 dots per inch
  write_le32(info + 28, 2835);
  write_le32(info + 40, 0x00FF0000u);
  write_le32(info + 44, 0x0000FF00u);
  write_le32(info + 48, 0x000000FFu);
  write_le32(info + 52, 0xFF000000u);
  write_le32(info + 56, 0x73524742u);  // LCS_sRGB
  write_le32(info + 108, 4);           // LCS_GM_IMAGES
  const std::uint8_t* in = rgba.data;
  for (std::uint32_t y = 0; y < rgba.height; ++y) {
    const std::uint8_t* from = in + std::size_t{y} * rgba.row_bytes();
    std::uint8_t* to = p + kBmpV5Headers + std::size_t{rgba.height - 1 - y} * row;
    for (std::uint32_t x = 0; x < rgba.width; ++x) {
      const std::uint8_t* px = from + std::size_t{x} * rgba.channels;
      to[x * 4 + 0] = px[2];
      to[x * 4 + 1] = px[1];
      to[x * 4 + 2] = px[0];
      to[x * 4 + 3] = rgba.channels == 4 ? px[3] : 0xFF;
    }
  }
  return out;
}

}  // namespace zor::image
