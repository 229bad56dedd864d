// Feeds arbitrary bytes to the clipboard's image decoders: the first byte
// picks the format (PNG, JPEG, GIF, WebP, BMP), the rest is the file. Under a
// small memory limit a decode must succeed or fail with a message, never
// charge more than the limit, and give back everything but the pixels; an
// image it decodes must come back unchanged through our BMP writer and
// reader. Any crash, sanitizer report or broken invariant is a failure.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "lib/image/image_file.h"
#include "driver/platform-windows/clipboard/windows_clipboard.h"

namespace clip = zor::image;
namespace clipboard = zor::driver::platform_windows::clipboard;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto format = static_cast<clip::ImageFileFormat>(data[0] % 5);
  clip::DecodeMemory memory;
  memory.limit = 4u << 20;
  auto image = clip::decode_image(std::span(data + 1, size - 1), format, memory);
  if (memory.peak > memory.limit) std::abort();
  if (!image) {
    if (image.error().empty() || memory.charged != 0) std::abort();
    return 0;
  }
  if (image->channels != 4 || image->width == 0 || image->height == 0) std::abort();
  if (memory.charged != image->size()) std::abort();
  const auto bmp = clipboard::write_bmp_v5(image->view());
  clip::DecodeMemory again_memory;
  auto again = clip::decode_image(bmp, clip::ImageFileFormat::bmp, again_memory);
  if (!again || again->size() != image->size() ||
      std::memcmp(again->pixels.get(), image->pixels.get(), image->size()) != 0) {
    std::abort();
  }
  return 0;
}
