#include "lib/image/png_check.h"

#include "lib/image/png_budget.h"
#include "lib/image/png_chunks.h"

#include <isa-l/igzip_lib.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

// libpng reports failures by longjmp. The functions that call into it keep
// only plain data in their frames, so jumping over them skips no destructor.

namespace zor::image {
namespace {

using image::checked_png_chunk;
using image::kPngSignature;
using image::png_read_be32;

// Everything one libpng session needs; plain data only.
struct CheckSession {
  PngInput input;
  PngMemoryBudget memory;
  png_bytep row = nullptr;  // here, not in a frame local: it changes after setjmp
};

[[noreturn]] void on_check_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_check_warning(png_structp, png_const_charp) {}

png_structp create_reader(CheckSession& session) {
  png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, on_check_error, on_check_warning, &session.memory,
                                             png_budget_malloc, png_budget_free);
  if (png != nullptr) {
    png_set_read_fn(png, &session.input, png_read_input);
    // Our own limits decide; the library's defaults would call a wide image
    // malformed instead of too large.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    // Ancillary chunks are skipped past this size instead of allocated.
    png_set_chunk_malloc_max(png, 8u * 1024u * 1024u);
  }
  return png;
}

std::uint32_t decoded_bytes_per_pixel(png_structp png, png_infop info) {
  const int color = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  const std::uint32_t sample = depth == 16 ? 2 : 1;
  switch (color) {
    case PNG_COLOR_TYPE_PALETTE: return transparency ? 4 : 3;
    case PNG_COLOR_TYPE_GRAY: return (transparency ? 2 : 1) * sample;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2 * sample;
    case PNG_COLOR_TYPE_RGB: return (transparency ? 4 : 3) * sample;
    default: return 4 * sample;
  }
}

PngProblem failure_of(const CheckSession& session) {
  return session.memory.exceeded ? PngProblem::limit : PngProblem::invalid;
}

enum class Stage { header, decode };

struct CheckOutcome {
  PngHeader header;
  std::optional<PngProblem> failure;
};

// One libpng session over the bytes: the signature and the chunks up to the
// image data, then, for the decode stage, every row of every pass into a
// single row buffer. The header is left in `outcome` once it is read.
void run_check_session(CheckSession& session, Stage stage, CheckOutcome& outcome) {
  png_structp png = create_reader(session);
  if (png == nullptr) {
    outcome.failure = failure_of(session);
    return;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    outcome.failure = failure_of(session);
    png_free(png, session.row);
    session.row = nullptr;
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    return;
  }
  if (session.input.size < 8 || png_sig_cmp(session.input.data, 0, 8) != 0) {
    png_error(png, "not a PNG");
  }
  png_read_info(png, info);
  outcome.header.width = png_get_image_width(png, info);
  outcome.header.height = png_get_image_height(png, info);
  outcome.header.decoded_bytes_per_pixel = decoded_bytes_per_pixel(png, info);
  if (stage == Stage::decode) {
    png_set_expand(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    // Allocated through the budgeted allocator: a failure longjmps above.
    session.row = static_cast<png_bytep>(png_malloc(png, png_get_rowbytes(png, info)));
    for (int pass = 0; pass < passes; ++pass) {
      for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, session.row, nullptr);
      }
    }
    png_free(png, session.row);
    session.row = nullptr;
  }
  png_destroy_read_struct(&png, &info, nullptr);
}

CheckOutcome check_png(std::span<const std::uint8_t> png, const PngLimits& limits, Stage stage) {
  CheckSession session;
  session.input.data = png.data();
  session.input.size = png.size();
  session.memory.budget = limits.max_decode_bytes;
  CheckOutcome outcome;
  run_check_session(session, stage, outcome);
  return outcome;
}

// The quick check of the form screenshots take (ours, and most other
// encoders'): 8-bit RGB or RGBA, not interlaced, the image data right after
// the header. It answers valid only when every rule libpng applies to such a
// file holds: the chunks' CRCs, a zlib stream (its Adler-32 included) that
// ends within the image data and gives exactly one filter byte and one row
// of pixels per row, each filter byte 0 to 4. Unfiltering cannot fail, so it
// is skipped, which makes this check several times faster than the decode.
// Anything it cannot vouch for, valid or not, is left to the decode, which
// decides. It allocates only the inflater and one 1 MiB output buffer, charged
// against the budget like the decode's allocations.
enum class QuickCheck { valid, undecided };

constexpr std::size_t kQuickOutput = 1024 * 1024;

struct QuickInflater {
  inflate_state state;
  std::uint8_t out[kQuickOutput];
};

QuickCheck quick_check(std::span<const std::uint8_t> png, const PngLimits& limits) {
  if (png.size() < 8 || std::memcmp(png.data(), kPngSignature, 8) != 0) return QuickCheck::undecided;
  const auto ihdr = checked_png_chunk(png, 8);
  if (!ihdr || *ihdr != 13 || std::memcmp(png.data() + 12, "IHDR", 4) != 0) return QuickCheck::undecided;
  const std::uint8_t* header = png.data() + 16;
  const std::uint32_t width = png_read_be32(header);
  const std::uint32_t height = png_read_be32(header + 4);
  const std::uint8_t depth = header[8];
  const std::uint8_t color = header[9];
  if (width == 0 || height == 0 || width > limits.max_width || height > limits.max_height ||
      width > 0x7FFFFFFFu || height > 0x7FFFFFFFu || depth != 8 || (color != 2 && color != 6) || header[10] != 0 ||
      header[11] != 0 || header[12] != 0) {
    return QuickCheck::undecided;
  }
  if (sizeof(QuickInflater) > limits.max_decode_bytes) return QuickCheck::undecided;
  const std::uint64_t row = std::uint64_t{width} * (color == 6 ? 4 : 3) + 1;
  const std::uint64_t expected = row * height;
  if (expected > 0xFFFFFFFFu) return QuickCheck::undecided;  // the inflater counts its output in 32 bits

  const auto inflater = std::make_unique_for_overwrite<QuickInflater>();
  inflate_state& state = inflater->state;
  isal_inflate_init(&state);
  state.crc_flag = ISAL_ZLIB;
  std::uint64_t next_filter = 0;  // output offset of the next row's filter byte
  std::size_t at = 8 + 12 + 13;
  bool first = true;
  for (;;) {
    const auto length = checked_png_chunk(png, at);
    if (!length || std::memcmp(png.data() + at + 4, "IDAT", 4) != 0) return QuickCheck::undecided;
    const std::uint8_t* data = png.data() + at + 8;
    if (first) {
      // The zlib header as zlib itself would take it: deflate with the
      // 32 KiB window (no distance can reach further than the inflater
      // allows), no preset dictionary, the header check good.
      if (*length < 2 || data[0] != 0x78 || (data[1] & 0x20) != 0 || ((data[0] << 8) | data[1]) % 31 != 0) {
        return QuickCheck::undecided;
      }
      first = false;
    }
    state.next_in = const_cast<std::uint8_t*>(data);
    state.avail_in = *length;
    for (;;) {
      const std::uint64_t before = state.total_out;
      state.next_out = inflater->out;
      state.avail_out = kQuickOutput;
      if (isal_inflate(&state) != ISAL_DECOMP_OK) return QuickCheck::undecided;
      const std::uint64_t after = state.total_out;
      if (after > expected) return QuickCheck::undecided;
      for (; next_filter < after; next_filter += row) {
        if (inflater->out[next_filter - before] > 4) return QuickCheck::undecided;
      }
      if (state.block_state == ISAL_BLOCK_FINISH) {
        // The stream ends with the image data, inside this chunk.
        return state.avail_in == 0 && after == expected ? QuickCheck::valid : QuickCheck::undecided;
      }
      if (state.avail_out == 0) continue;  // output may still be pending
      if (state.avail_in == 0) break;      // the stream goes on in the next chunk
      return QuickCheck::undecided;        // neither output nor input moved on
    }
    at += 12 + std::size_t{*length};
  }
}

}  // namespace

std::expected<PngHeader, PngProblem> read_png_header(std::span<const std::uint8_t> png, const PngLimits& limits) {
  const CheckOutcome outcome = check_png(png, limits, Stage::header);
  if (outcome.failure) {
    return std::unexpected(*outcome.failure);
  }
  if (outcome.header.width > limits.max_width || outcome.header.height > limits.max_height) {
    return std::unexpected(PngProblem::limit);
  }
  return outcome.header;
}

bool png_quick_check_passes(std::span<const std::uint8_t> png, const PngLimits& limits) {
  return quick_check(png, limits) == QuickCheck::valid;
}

std::expected<void, PngProblem> decode_png(std::span<const std::uint8_t> png, const PngLimits& limits) {
  if (quick_check(png, limits) == QuickCheck::valid) {
    return {};
  }
  const CheckOutcome outcome = check_png(png, limits, Stage::decode);
  if (outcome.failure) {
    return std::unexpected(*outcome.failure);
  }
  return {};
}

}  // namespace zor::image
