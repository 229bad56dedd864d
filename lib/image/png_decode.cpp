#include "lib/image/png_decode.h"

#include <fmt/format.h>
#include <emmintrin.h>
#include <isa-l/igzip_lib.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "lib/image/png_budget.h"
#include "lib/image/png_chunks.h"

// libpng reports failures by longjmp. The function that calls into it keeps
// only plain data in its frame and in the session, so the jump skips no
// destructor; the caller turns the session's outcome into C++ values.

namespace zor::image {
namespace {

enum class Outcome : std::uint8_t { ok, malformed, too_wide, too_many_bytes, budget_exceeded, unsupported };

// Everything one decode needs and finds; plain data only.
struct Session {
  image::PngInput input;
  image::PngMemoryBudget memory;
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
                                             image::png_budget_malloc, image::png_budget_free);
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
  png_set_read_fn(png, &session.input, image::png_read_input);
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

// ---- The screenshot form, decoded without libpng --------------------------
//
// The form our writer and every capture give: 8-bit RGB or RGBA, not
// interlaced, IDAT chunks straight after IHDR, one zlib stream of deflate
// without a dictionary. Such a PNG is inflated by ISA-L and
// unfiltered here, a row at a time, with every rule libpng applies checked
// on the way (chunk CRCs, the zlib header and Adler-32, one filter byte from
// 0 to 4 and one row of pixels per row, the stream ending inside the image
// data). Anything else, valid or not, and a budget too small for this
// path, is left to libpng, which decides and words the failure.

std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const int p = int{a} + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// One row unfiltered: `raw` after its filter byte into `out`, `prior` the
// row above unfiltered (zeros above the first row).
void unfilter_row(std::uint8_t filter, const std::uint8_t* raw, const std::uint8_t* prior, std::uint8_t* out,
                  std::size_t bytes, std::size_t bpp) {
  switch (filter) {
    case 0:
      std::memcpy(out, raw, bytes);
      return;
    case 1:
      if (bpp == 4) {
        // A pixel at a time in a vector register: one byte-wise add per
        // pixel carries the sum along the row.
        __m128i left = _mm_setzero_si128();
        for (std::size_t i = 0; i < bytes; i += 4) {
          std::int32_t word;
          std::memcpy(&word, raw + i, 4);
          left = _mm_add_epi8(left, _mm_cvtsi32_si128(word));
          word = _mm_cvtsi128_si32(left);
          std::memcpy(out + i, &word, 4);
        }
        return;
      }
      for (std::size_t i = 0; i < bpp; ++i) out[i] = raw[i];
      for (std::size_t i = bpp; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(raw[i] + out[i - bpp]);
      return;
    case 2:
      for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(raw[i] + prior[i]);
      return;
    case 3:
      for (std::size_t i = 0; i < bpp; ++i) out[i] = static_cast<std::uint8_t>(raw[i] + (prior[i] >> 1));
      for (std::size_t i = bpp; i < bytes; ++i) {
        out[i] = static_cast<std::uint8_t>(raw[i] + ((unsigned{out[i - bpp]} + prior[i]) >> 1));
      }
      return;
    default:
      for (std::size_t i = 0; i < bpp; ++i) out[i] = static_cast<std::uint8_t>(raw[i] + prior[i]);
      for (std::size_t i = bpp; i < bytes; ++i) {
        out[i] = static_cast<std::uint8_t>(raw[i] + paeth(out[i - bpp], prior[i], prior[i - bpp]));
      }
      return;
  }
}

std::optional<Image> decode_screenshot_form(std::span<const std::uint8_t> png, DecodeChannels channels,
                                            const image::PngLimits& limits) {
  if (png.size() < 8 || std::memcmp(png.data(), kPngSignature, 8) != 0) return std::nullopt;
  const auto ihdr = checked_png_chunk(png, 8);
  if (!ihdr || *ihdr != 13 || std::memcmp(png.data() + 12, "IHDR", 4) != 0) return std::nullopt;
  const std::uint8_t* header = png.data() + 16;
  const std::uint32_t width = png_read_be32(header);
  const std::uint32_t height = png_read_be32(header + 4);
  const std::uint8_t color = header[9];
  if (width == 0 || height == 0 || width > limits.max_width || height > limits.max_height || width > 0x7FFFFFFFu ||
      height > 0x7FFFFFFFu || header[8] != 8 || (color != 2 && color != 6) || header[10] != 0 || header[11] != 0 ||
      header[12] != 0) {
    return std::nullopt;
  }
  const std::size_t stored = color == 6 ? 4 : 3;
  const std::size_t out_channels = channels == DecodeChannels::rgba ? 4 : stored;
  const std::uint64_t row = std::uint64_t{width} * stored;
  const std::uint64_t expected = (row + 1) * height;
  const std::uint64_t pixel_bytes = std::uint64_t{width} * out_channels * height;
  // The inflater, three rows and the pixels, within the budget; the
  // inflater counts its output in 32 bits.
  const std::uint64_t needed = sizeof(inflate_state) + 3 * (row + 1) + pixel_bytes;
  if (expected > 0xFFFFFFFFu || needed > limits.max_decode_bytes || needed > SIZE_MAX) return std::nullopt;

  const auto state = std::make_unique_for_overwrite<inflate_state>();
  isal_inflate_init(state.get());
  state->crc_flag = ISAL_ZLIB;
  std::vector<std::uint8_t> raw(row + 1);
  std::vector<std::uint8_t> rows(2 * row, 0);  // the row above and this one, unfiltered
  std::uint8_t* prior = rows.data();
  std::uint8_t* current = rows.data() + row;
  Image image = Image::uninitialised(width, height, static_cast<std::uint32_t>(out_channels));
  std::uint32_t y = 0;
  std::size_t filled = 0;  // bytes of `raw` inflated so far

  std::size_t at = 8 + 12 + 13;
  bool first = true;
  for (;;) {
    const auto length = checked_png_chunk(png, at);
    if (!length || std::memcmp(png.data() + at + 4, "IDAT", 4) != 0) return std::nullopt;
    const std::uint8_t* data = png.data() + at + 8;
    if (first) {
      // Deflate with a window of at most 32 KiB (our writer declares a
      // smaller one for small images; the inflater keeps 32 KiB either
      // way), no preset dictionary, the header check good.
      if (*length < 2 || (data[0] & 0x0F) != 8 || (data[0] >> 4) > 7 || (data[1] & 0x20) != 0 ||
          ((data[0] << 8) | data[1]) % 31 != 0) {
        return std::nullopt;
      }
      first = false;
    }
    state->next_in = const_cast<std::uint8_t*>(data);
    state->avail_in = *length;
    for (;;) {
      if (y == height) {
        // Every row is in: the stream must end here, with no more data.
        std::uint8_t extra = 0;
        state->next_out = &extra;
        state->avail_out = 1;
        if (isal_inflate(state.get()) != ISAL_DECOMP_OK || state->avail_out == 0) return std::nullopt;
        if (state->block_state == ISAL_BLOCK_FINISH) {
          if (state->avail_in != 0) return std::nullopt;
          return image;
        }
        if (state->avail_in == 0) break;
        return std::nullopt;
      }
      state->next_out = raw.data() + filled;
      state->avail_out = static_cast<std::uint32_t>(raw.size() - filled);
      if (isal_inflate(state.get()) != ISAL_DECOMP_OK) return std::nullopt;
      filled = raw.size() - state->avail_out;
      if (filled == raw.size()) {
        if (raw[0] > 4) return std::nullopt;
        std::uint8_t* out = image.pixels.get() + std::size_t{y} * width * out_channels;
        if (out_channels == stored) {
          // Straight into the image: the row above is the one written last.
          unfilter_row(raw[0], raw.data() + 1, y == 0 ? prior : out - row, out, row, stored);
        } else {
          unfilter_row(raw[0], raw.data() + 1, prior, current, row, stored);
          for (std::uint32_t x = 0; x < width; ++x) {
            out[std::size_t{x} * 4] = current[std::size_t{x} * 3];
            out[std::size_t{x} * 4 + 1] = current[std::size_t{x} * 3 + 1];
            out[std::size_t{x} * 4 + 2] = current[std::size_t{x} * 3 + 2];
            out[std::size_t{x} * 4 + 3] = 0xFF;
          }
          std::swap(prior, current);
        }
        filled = 0;
        ++y;
        continue;
      }
      if (state->block_state == ISAL_BLOCK_FINISH) return std::nullopt;  // the stream ended short
      if (state->avail_in == 0) break;                                    // on in the next chunk
      return std::nullopt;                                                // neither side moved on
    }
    at += 12 + std::size_t{*length};
  }
}

}  // namespace

std::expected<Image, PngDecodeFailure> decode_png(std::span<const std::uint8_t> png, DecodeChannels channels,
                                                  const image::PngLimits& limits) {
  if (auto fast = decode_screenshot_form(png, channels, limits)) return std::move(*fast);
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

}  // namespace zor::image
