#pragma once

// The overlay's frame buffer as the cursor renderer paints it: `width` ×
// `height` pixels, rows top to bottom, each pixel one 32-bit word
// 0xAARRGGBB, premultiplied by alpha (cairo's ARGB32). In memory on this
// little-endian machine that is the bytes blue, green, red, alpha: exactly
// the premultiplied BGRA a layered window takes, so the overlay copies the
// buffer to its window without swapping. Pixel (0, 0) is the desktop point
// the renderer is given as its origin.
//
// Everything that reads pixels goes through `frame_pixel` (premultiplied
// red, green, blue, alpha) or `frame_straight_rgba` (the picture files):
// the one place the word order is turned into channels.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zor::driver::cursor {

// Borrowed pixels. `stride` is in bytes, at least `width` × 4 and a
// multiple of 4.
struct CursorFrameBuffer {
  std::uint32_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
};

// Premultiplied channels of one pixel.
struct FramePixel {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 0;
  bool operator==(const FramePixel&) const = default;
};

// A transparent buffer of its own, for tests, pictures and benchmarks.
class OwnedCursorFrame {
 public:
  OwnedCursorFrame(int width, int height)
      : width_(width), height_(height), words_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {}
  CursorFrameBuffer view() { return {words_.data(), width_, height_, width_ * 4}; }
  const std::uint32_t* data() const { return words_.data(); }
  void clear() { std::fill(words_.begin(), words_.end(), 0u); }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int width_;
  int height_;
  std::vector<std::uint32_t> words_;
};

inline FramePixel frame_pixel(const CursorFrameBuffer& buffer, int x, int y) {
  if (x < 0 || y < 0 || x >= buffer.width || y >= buffer.height) return {};
  const auto* row = reinterpret_cast<const std::uint8_t*>(buffer.pixels) + static_cast<std::size_t>(y) * buffer.stride;
  const std::uint32_t word = reinterpret_cast<const std::uint32_t*>(row)[x];
  return {static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word),
          static_cast<std::uint8_t>(word >> 24)};
}

// The buffer as straight (not premultiplied) RGBA bytes, rows packed: what
// the PNG writer takes. Each channel is round(c · 255 / alpha).
std::vector<std::uint8_t> frame_straight_rgba(const CursorFrameBuffer& buffer);

}  // namespace zor::driver::cursor
