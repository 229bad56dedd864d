// The insertion test of background typing against a field another process
// filled: 1,000,000 scalars of repeated text, a typed text of 1,000 scalars
// that does not land, and after = before with a near miss inserted (the
// text without its last scalar), so the common prefix and suffix overlap
// over the whole field and every start between the bounds is a candidate.
//
//   BM_LandedAsInsertion        the linear test (one search of the window)
//   BM_LandedAsInsertionDirect  the definition: every start compared in turn
//
// Target: the linear test at most 20 ms.

#include <benchmark/benchmark.h>

#include <string>

#include "driver/platform-windows/tools/type_text/landing.h"

namespace {

namespace type_text = zor::driver::platform_windows::tools::type_text;

constexpr std::size_t kField = 1'000'000;
constexpr std::size_t kTyped = 1'000;

struct Values {
  std::u32string before;
  std::u32string after;
  std::u32string typed;
};

const Values& values() {
  static const Values v = [] {
    Values out;
    out.before = std::u32string(kField, U'a');
    out.typed = std::u32string(kTyped - 1, U'a') + U'b';
    out.after = out.before.substr(0, kField / 2) + out.typed.substr(0, kTyped - 1) + out.before.substr(kField / 2);
    return out;
  }();
  return v;
}

void BM_LandedAsInsertion(benchmark::State& state) {
  const Values& v = values();
  for (auto _ : state) {
    const bool landed = type_text::landed_as_insertion(v.before, v.after, v.typed);
    if (landed) state.SkipWithError("the near miss landed");
    benchmark::DoNotOptimize(landed);
  }
}
BENCHMARK(BM_LandedAsInsertion)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_LandedAsInsertionDirect(benchmark::State& state) {
  const Values& v = values();
  for (auto _ : state) {
    const bool landed = type_text::landed_as_insertion_direct(v.before, v.after, v.typed);
    if (landed) state.SkipWithError("the near miss landed");
    benchmark::DoNotOptimize(landed);
  }
}
BENCHMARK(BM_LandedAsInsertionDirect)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace
