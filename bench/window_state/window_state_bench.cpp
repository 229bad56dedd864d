// The `since` diff of two tree texts: a one-row edit in a 5,000-row tree
// (the common prefix and suffix leave a one-row middle), and the worst case
// the cell guard admits, a 2,449 × 2,449 middle (about 6 M table cells).
// `peak_bytes` is the largest amount of heap in use during one diff, over
// what was in use before it.
//
//   window_state_bench                       run the benchmarks
//   window_state_bench --write-texts <dir>   write the four tree texts, to
//                                            time GNU diff on the same input

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>

#include "driver/core/window_state/tree_diff.h"

// Heap in use, through a replaced global operator new that keeps each
// block's size in front of it.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<std::size_t> in_use{0};
std::atomic<std::size_t> peak{0};
constexpr std::size_t kHeader = 16;

}  // namespace

void* operator new(std::size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  std::memcpy(block, &size, sizeof size);
  const std::size_t now = in_use.fetch_add(size, std::memory_order_relaxed) + size;
  std::size_t seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
  return block + kHeader;
}

void operator delete(void* p) noexcept {
  if (p == nullptr) {
    return;
  }
  auto* block = static_cast<unsigned char*>(p) - kHeader;
  std::size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  in_use.fetch_sub(size, std::memory_order_relaxed);
  std::free(block);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace zor::driver::core::window_state;

// A tree of `rows` rows as the walk writes them: nested panes and lists,
// indexed actionable rows, names, values and automation ids. Rows whose
// number is in `edited` carry another label.
std::string tree(int rows, int edit_every, bool edit_ends, int edit_one) {
  std::string text;
  int index = 0;
  for (int row = 0; row < rows; ++row) {
    const bool edited = (edit_every > 0 && row % edit_every == edit_every / 2) ||
                        (edit_ends && (row == 0 || row == rows - 1)) || row == edit_one;
    const std::string label = (edited ? "edited " : "entry ") + std::to_string(row);
    text += std::string(2 * (1 + row % 4), ' ');
    switch (row % 5) {
      case 0: text += "- Pane \"Section " + label + "\"\n"; break;
      case 1:
        text += "- [" + std::to_string(index++) + "] Button \"" + label + "\" [id=button" + std::to_string(row) +
                " actions=[invoke]]\n";
        break;
      case 2:
        text += "- [" + std::to_string(index++) + "] Edit \"Field\" [value=\"" + label + "\" id=field" +
                std::to_string(row) + " actions=[focus,set_value]]\n";
        break;
      case 3: text += "- Text \"" + label + " of the form\"\n"; break;
      default:
        text += "- [" + std::to_string(index++) + "] ListItem \"" + label + "\" [selected=false actions=[select]]\n";
    }
  }
  return text;
}

struct Texts {
  std::string one_row_before = tree(5000, 0, false, -1);
  std::string one_row_after = tree(5000, 0, false, 2500);
  // First and last rows changed, so nothing is trimmed; every tenth row
  // changed in between.
  std::string worst_before = tree(2449, 0, false, -1);
  std::string worst_after = tree(2449, 10, true, -1);
};

const Texts& texts() {
  static const Texts built;
  return built;
}

void run_diff(benchmark::State& state, const std::string& before, const std::string& after) {
  std::size_t peak_bytes = 0;
  std::size_t listed = 0;
  for (auto _ : state) {
    const std::size_t base = in_use.load();
    peak.store(base);
    auto diff = diff_tree_rows(before, after);
    benchmark::DoNotOptimize(diff);
    peak_bytes = std::max(peak_bytes, peak.load() - base);
    listed = diff ? diff->added.size() + diff->changed.size() + diff->removed.size() : 0;
  }
  state.counters["peak_bytes"] = static_cast<double>(peak_bytes);
  state.counters["listed_rows"] = static_cast<double>(listed);
}

void BM_OneRowEdit5000Rows(benchmark::State& state) {
  run_diff(state, texts().one_row_before, texts().one_row_after);
}
BENCHMARK(BM_OneRowEdit5000Rows)->Unit(benchmark::kMillisecond);

void BM_WorstMiddle2449x2449(benchmark::State& state) {
  run_diff(state, texts().worst_before, texts().worst_after);
}
BENCHMARK(BM_WorstMiddle2449x2449)->Unit(benchmark::kMillisecond);

int write_texts(const std::string& folder) {
  const std::pair<const char*, const std::string*> files[] = {
      {"one_row_before.txt", &texts().one_row_before},
      {"one_row_after.txt", &texts().one_row_after},
      {"worst_before.txt", &texts().worst_before},
      {"worst_after.txt", &texts().worst_after},
  };
  for (const auto& [name, text] : files) {
    std::ofstream out(folder + "/" + name, std::ios::binary);
    out << *text;
    if (!out) {
      std::fprintf(stderr, "cannot write %s/%s\n", folder.c_str(), name);
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-texts") == 0) {
    return write_texts(argv[2]);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
