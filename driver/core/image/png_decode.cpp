#include "driver/core/image/png_decode.h"

#include <fmt/format.h>
#include <png.h>

#include <csetjmp>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "driver/core/capture/png_budget.h"

// libpng reports failures by longjmp. The function that calls into it keeps
// only plain data in its frame and in the session, so the jump skips no
// destructor; the caller turns the session's outcome into C++ values.

namespace zor::driver::core::image {
namespace {

enum class Outcome : std::uint8_t { ok, malformed, too_wide, too_many_bytes, budget_exceeded, unsupported };

// Everything one decode needs and finds; plain data only.
struct Session {
  capture::PngInput input;
  capture::PngMemoryBudget memory;
  std::uint32_t max_width = 0;
  std::uint32_t max_height = 0;
  bool to_rgba = false;

  Outcome outcome = Outcome::malformed;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 0;
  std::uint64_t pixel_bytes = 0;
  const char* type_name = "";
  std::uint8_t* pixels = nullptr;  // new[]; the caller takes it over
  char message[192] = {};
};

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  auto* session = static_cast<Session*>(png_get_error_ptr(png));
  std::strncpy(session->message, message != nullptr ? message : "", sizeof session->message - 1);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// The type the image decodes to once palettes and transparency chunks are
// expanded, and its channel count when it is 8-bit RGB or RGBA (else 0).
const char* expanded_type(int color, int depth, bool transparency, std::uint32_t& rgb_channels) {
  rgb_channels = 0;
  const bool wide = depth == 16;
  switch (color) {
    case PNG_COLOR_TYPE_PALETTE:
      rgb_channels = transparency ? 4 : 3;
      return transparency ? "Rgba8" : "Rgb8";
    case PNG_COLOR_TYPE_GRAY:
      if (transparency) {
        return wide ? "GrayAlpha16" : "GrayAlpha8";
      }
      return wide ? "Gray16" : "Gray8";
    case PNG_COLOR_TYPE_GRAY_ALPHA: return wide ? "GrayAlpha16" : "GrayAlpha8";
    case PNG_COLOR_TYPE_RGB:
      if (wide) {
        return transparency ? "Rgba16" : "Rgb16";
      }
      rgb_channels = transparency ? 4 : 3;
      return transparency ? "Rgba8" : "Rgb8";
    default:
      if (wide) {
        return "Rgba16";
      }
      rgb_channels = 4;
      return "Rgba8";
  }
}

void run_session(Session& session) {
  png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &session, on_error, on_warning, &session.memory,
                                             capture::png_budget_malloc, capture::png_budget_free);
  if (png == nullptr) {
    session.outcome = session.memory.exceeded ? Outcome::budget_exceeded : Outcome::malformed;
    std::strncpy(session.message, "cannot start the decoder", sizeof session.message - 1);
    return;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    session.outcome = session.memory.exceeded ? Outcome::budget_exceeded : Outcome::malformed;
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    return;
  }
  png_set_read_fn(png, &session.input, capture::png_read_input);
  // Our own limits decide; the library's would call a wide image malformed.
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  // Ancillary chunks past this size are skipped instead of allocated.
  png_set_chunk_malloc_max(png, 8u * 1024u * 1024u);
  if (session.input.size < 8 || png_sig_cmp(session.input.data, 0, 8) != 0) {
    png_error(png, "not a PNG");
  }
  png_read_info(png, info);
  session.width = png_get_image_width(png, info);
  session.height = png_get_image_height(png, info);
  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  session.type_name =
      expanded_type(png_get_color_type(png, info), png_get_bit_depth(png, info), transparency, session.channels);
  if (session.channels == 0) {
    session.outcome = Outcome::unsupported;
    png_destroy_read_struct(&png, &info, nullptr);
    return;
  }
  if (session.width > session.max_width || session.height > session.max_height) {
    session.outcome = Outcome::too_wide;
    png_destroy_read_struct(&png, &info, nullptr);
    return;
  }
  png_set_expand(png);
  if (session.to_rgba && session.channels == 3) {
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    session.channels = 4;
  }
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // A side is at most 2^31 - 1 (libpng refuses more), so a row fits; the
  // whole image may not.
  const std::uint64_t row_bytes = std::uint64_t{session.width} * session.channels;
  if (png_get_rowbytes(png, info) != row_bytes) {
    png_error(png, "unexpected row size after expansion");
  }
  const bool overflows = session.height != 0 && row_bytes > UINT64_MAX / session.height;
  session.pixel_bytes = overflows ? UINT64_MAX : row_bytes * session.height;
  if (session.pixel_bytes > session.memory.budget - session.memory.allocated || session.pixel_bytes > SIZE_MAX) {
    session.outcome = Outcome::too_many_bytes;
    png_destroy_read_struct(&png, &info, nullptr);
    return;
  }
  session.pixels = new (std::nothrow) std::uint8_t[session.pixel_bytes];
  if (session.pixels == nullptr) {
    png_error(png, "out of memory for the pixels");
  }
  session.memory.allocated += session.pixel_bytes;
  for (int pass = 0; pass < passes; ++pass) {
    for (std::uint32_t y = 0; y < session.height; ++y) {
      png_read_row(png, session.pixels + y * row_bytes, nullptr);
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  session.outcome = Outcome::ok;
}

}  // namespace

std::expected<Image, PngDecodeFailure> decode_png(std::span<const std::uint8_t> png, DecodeChannels channels,
                                                  const capture::PngLimits& limits) {
  Session session;
  session.input.data = png.data();
  session.input.size = png.size();
  session.memory.budget = limits.max_decode_bytes;
  session.max_width = limits.max_width;
  session.max_height = limits.max_height;
  session.to_rgba = channels == DecodeChannels::rgba;
  run_session(session);
  std::unique_ptr<std::uint8_t[]> pixels(session.pixels);

  using Kind = PngDecodeFailure::Kind;
  switch (session.outcome) {
    case Outcome::ok: return Image{session.width, session.height, session.channels, std::move(pixels)};
    case Outcome::unsupported: return std::unexpected(PngDecodeFailure{Kind::unsupported, session.type_name});
    case Outcome::too_wide:
      return std::unexpected(PngDecodeFailure{
          Kind::too_large, fmt::format("PNG too large to decode: {}x{} pixels, beyond the limit of {}x{}",
                                       session.width, session.height, limits.max_width, limits.max_height)});
    case Outcome::too_many_bytes:
      return std::unexpected(PngDecodeFailure{
          Kind::too_large, fmt::format("PNG too large to decode: {}x{} pixels need {} bytes, beyond the limit of {}",
                                       session.width, session.height, session.pixel_bytes, limits.max_decode_bytes)});
    case Outcome::budget_exceeded:
      return std::unexpected(PngDecodeFailure{
          Kind::too_large,
          fmt::format("PNG decode needs more memory than the limit of {} bytes", limits.max_decode_bytes)});
    case Outcome::malformed: break;
  }
  return std::unexpected(PngDecodeFailure{Kind::malformed, fmt::format("PNG decode failed: {}", session.message)});
}

}  // namespace zor::driver::core::image
