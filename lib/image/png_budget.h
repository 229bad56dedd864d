#pragma once

// What every libpng decode of ours shares: it reads from a byte span, and
// everything libpng allocates counts against a fixed budget, so a hostile
// image fails once the budget is spent instead of exhausting memory. The
// callbacks take their state from libpng's io and mem pointers.

#include <png.h>

#include <cstddef>
#include <cstdint>

namespace zor::image {

// The bytes being decoded and how far libpng has read.
struct PngInput {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t offset = 0;
};

// What libpng (and the caller, for pixel buffers it sizes itself) may
// allocate for one decode.
struct PngMemoryBudget {
  std::uint64_t budget = 0;
  std::uint64_t allocated = 0;
  bool exceeded = false;
};

// png_malloc_ptr / png_free_ptr over the `PngMemoryBudget` given as mem_ptr.
png_voidp png_budget_malloc(png_structp png, png_alloc_size_t size);
void png_budget_free(png_structp png, png_voidp pointer);
// png_rw_ptr over the `PngInput` given as io_ptr; reading past the end is a
// libpng error ("truncated PNG data").
void png_read_input(png_structp png, png_bytep out, std::size_t length);

}  // namespace zor::image
