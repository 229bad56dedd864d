#pragma once

// How the process's allocator keeps memory it was given back. A window read
// builds and releases thousands of element rows, and a screenshot decodes
// tens of megabytes; with the C library's defaults the freed top of the heap
// goes back to the system after each call and the next call faults it in
// again page by page (about a third of a 5,000-element read). Keeping up to
// `kKeptFreeBytes` of free heap, and serving blocks up to the C library's
// largest mapping threshold from the heap, lets those calls reuse memory.
//
// Called once, first thing in main. A sanitizer's allocator ignores it, and
// so does the program's own (mimalloc, tuned to the same end in
// process_allocator.cpp) where it is linked.

#include <cstddef>

namespace zor {

inline constexpr std::size_t kKeptFreeBytes = std::size_t{64} << 20;

// Answers false when the allocator refused a setting (nothing else changes).
bool keep_freed_heap_memory();

}  // namespace zor
