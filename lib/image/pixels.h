#pragma once

// Pixel buffers of the image module: 8-bit samples, rows packed one after the
// other with no padding, 3 channels (RGB) or 4 (RGBA).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace zor::image {

// Pixels owned by someone else.
struct PixelView {
  const std::uint8_t* data = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 4;

  std::size_t row_bytes() const { return std::size_t{width} * channels; }
  std::size_t size() const { return row_bytes() * height; }
};

// Pixels owned by the image. The buffer is left uninitialised when made, so
// a decoder or a resize writes every byte itself.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 4;
  std::unique_ptr<std::uint8_t[]> pixels;

  // An image of that size with an uninitialised buffer. The caller has
  // checked that the size fits in memory.
  static Image uninitialised(std::uint32_t width, std::uint32_t height, std::uint32_t channels) {
    Image image{width, height, channels, nullptr};
    image.pixels = std::make_unique_for_overwrite<std::uint8_t[]>(image.size());
    return image;
  }

  std::size_t row_bytes() const { return std::size_t{width} * channels; }
  std::size_t size() const { return row_bytes() * height; }
  std::span<std::uint8_t> bytes() { return {pixels.get(), size()}; }
  PixelView view() const { return {pixels.get(), width, height, channels}; }
};

}  // namespace zor::image
