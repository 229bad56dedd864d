// The program's allocator, mimalloc (linked by the program and the
// benchmarks): the pages and segments it frees stay committed for 10 s
// instead of 25 and 500 ms, so reads a few seconds apart reuse the last
// one's pages instead of faulting them in again (a 5,000-element read
// spends about a third more in page faults on the defaults), while a
// program left idle still gives them back. Set before `main`, by the
// executable that links this object.

#include <mimalloc.h>

namespace zor {
namespace {

constexpr long kKeptMilliseconds = 10'000;

struct KeepFreedPages {
  KeepFreedPages() {
    mi_option_set(mi_option_decommit_delay, kKeptMilliseconds);
    mi_option_set(mi_option_segment_decommit_delay, kKeptMilliseconds);
  }
};

const KeepFreedPages keep_freed_pages;

}  // namespace
}  // namespace zor
