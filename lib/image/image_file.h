#pragma once

// Image files: the format chosen by a file name's extension (the
// clipboard's rule) or by the content's magic bytes (the file view's), and
// decoding PNG (libpng),
// JPEG (libjpeg-turbo), GIF (giflib, the first frame on its logical screen),
// WebP (libwebp) and BMP (our own reader) into 8-bit RGBA pixels.
//
// Files come from anywhere, so decoding is bounded by a memory limit: the
// file's bytes, the pixel buffer and what the codec allocates for the image
// are charged to it, and an image whose pixels would not fit is refused from
// its header, before its pixel buffer is allocated. Every failure is one
// message in the codec's words.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/image/pixels.h"

namespace zor::image {

// What one decode may allocate, and what it did.
struct DecodeMemory {
  static constexpr std::uint64_t kDefaultLimit = 536870912;  // 512 MiB

  std::uint64_t limit = kDefaultLimit;
  std::uint64_t charged = 0;  // now
  std::uint64_t peak = 0;     // the most charged at once

  // Charges `bytes` when they fit under the limit.
  bool charge(std::uint64_t bytes);
  void release(std::uint64_t bytes);
};

enum class ImageFileFormat : std::uint8_t { png, jpeg, gif, webp, bmp };

// The extension of the path's file name: the text after the last dot of the
// last name. None for a name without a dot, one whose only dot is its first
// character, "..", and a name ending in a dot.
std::optional<std::string> file_name_extension(std::string_view path);

// The format an extension names (ASCII case ignored): png; jpg, jpeg, jpe,
// jfif; gif; webp; bmp, dib.
std::optional<ImageFileFormat> image_format_for_extension(std::string_view extension);

// The format the content's first bytes name: PNG, JPEG, GIF, WebP or BMP.
std::optional<ImageFileFormat> image_format_for_content(std::span<const std::uint8_t> bytes);

// The codec's message for a path whose format cannot be chosen: no usable
// extension, or one no codec knows.
std::string unsupported_format_message(const std::optional<std::string>& extension);

// The message for a file that could not be read in full, from the system's
// text of the error.
std::string image_read_error_message(std::string_view os_error_text);

// The message when the file alone does not fit the memory limit.
std::string image_memory_limit_message(std::uint64_t needed, std::uint64_t limit);

// Decodes the file's bytes as `format` into 4-channel RGBA pixels.
std::expected<image::Image, std::string> decode_image(std::span<const std::uint8_t> bytes,
                                                            ImageFileFormat format, DecodeMemory& memory);

}  // namespace zor::image
