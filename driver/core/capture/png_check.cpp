#include "driver/core/capture/png_check.h"

#include "driver/core/capture/png_budget.h"

#include <png.h>

#include <csetjmp>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>

// libpng reports failures by longjmp. The functions that call into it keep
// only plain data in their frames, so jumping over them skips no destructor.

namespace zor::driver::core::capture {
namespace {

// Everything one libpng session needs; plain data only.
struct Session {
  PngInput input;
  PngMemoryBudget memory;
  png_bytep row = nullptr;  // here, not in a frame local: it changes after setjmp
};

[[noreturn]] void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_warning(png_structp, png_const_charp) {}

png_structp create_reader(Session& session) {
  png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning, &session.memory,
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

PngProblem failure_of(const Session& session) {
  return session.memory.exceeded ? PngProblem::limit : PngProblem::invalid;
}

enum class Stage { header, decode };

struct Outcome {
  PngHeader header;
  std::optional<PngProblem> failure;
};

// One libpng session over the bytes: the signature and the chunks up to the
// image data, then, for the decode stage, every row of every pass into a
// single row buffer. The header is left in `outcome` once it is read.
void run_session(Session& session, Stage stage, Outcome& outcome) {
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

Outcome check_png(std::span<const std::uint8_t> png, const PngLimits& limits, Stage stage) {
  Session session;
  session.input.data = png.data();
  session.input.size = png.size();
  session.memory.budget = limits.max_decode_bytes;
  Outcome outcome;
  run_session(session, stage, outcome);
  return outcome;
}

}  // namespace

std::expected<PngHeader, PngProblem> read_png_header(std::span<const std::uint8_t> png, const PngLimits& limits) {
  const Outcome outcome = check_png(png, limits, Stage::header);
  if (outcome.failure) {
    return std::unexpected(*outcome.failure);
  }
  if (outcome.header.width > limits.max_width || outcome.header.height > limits.max_height) {
    return std::unexpected(PngProblem::limit);
  }
  return outcome.header;
}

std::expected<void, PngProblem> decode_png(std::span<const std::uint8_t> png, const PngLimits& limits) {
  const Outcome outcome = check_png(png, limits, Stage::decode);
  if (outcome.failure) {
    return std::unexpected(*outcome.failure);
  }
  return {};
}

}  // namespace zor::driver::core::capture
