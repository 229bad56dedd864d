#include "lib/image/png_budget.h"

#include <cstdlib>
#include <cstring>

namespace zor::image {
namespace {

// Each block carries its size in front so that freeing can give it back.
constexpr std::size_t kBlockHeader = alignof(std::max_align_t);

}  // namespace

png_voidp png_budget_malloc(png_structp png, png_alloc_size_t size) {
  auto* memory = static_cast<PngMemoryBudget*>(png_get_mem_ptr(png));
  if (size > memory->budget - memory->allocated || size > SIZE_MAX - kBlockHeader) {
    memory->exceeded = true;
    return nullptr;
  }
  auto* block = static_cast<unsigned char*>(std::malloc(size + kBlockHeader));
  if (block == nullptr) {
    return nullptr;
  }
  std::memcpy(block, &size, sizeof size);
  memory->allocated += size;
  return block + kBlockHeader;
}

void png_budget_free(png_structp png, png_voidp pointer) {
  if (pointer == nullptr) {
    return;
  }
  auto* memory = static_cast<PngMemoryBudget*>(png_get_mem_ptr(png));
  unsigned char* block = static_cast<unsigned char*>(pointer) - kBlockHeader;
  png_alloc_size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  memory->allocated -= size;
  std::free(block);
}

void png_read_input(png_structp png, png_bytep out, std::size_t length) {
  auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
  if (length > input->size - input->offset) {
    png_error(png, "truncated PNG data");
  }
  std::memcpy(out, input->data + input->offset, length);
  input->offset += length;
}

}  // namespace zor::image
