#include "common/allocator.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zor {

bool keep_freed_heap_memory() {
#if defined(__GLIBC__)
  // 32 MiB is the largest mapping threshold the C library accepts on 64-bit
  // systems; blocks above it are still mapped and unmapped on their own.
  constexpr int kLargestHeapBlock = 32 << 20;
  const bool trimmed = mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptFreeBytes)) == 1;
  const bool mapped = mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock) == 1;
  return trimmed && mapped;
#else
  return true;
#endif
}

}  // namespace zor
