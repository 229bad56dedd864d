// Redacting a recording's secret values out of a large state file: a window
// state of about 1 MB in which none of 64 listed values occurs. The walk
// should cost less than one deep copy of the value and allocate no string.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/json.h"
#include "driver/core/authz/redaction.h"

// Counting every allocation: a replaced global operator new on malloc.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<std::size_t> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using zor::Json;

constexpr const char* kRoles[] = {"button", "edit", "text", "pane", "list_item",
                                  "menu_item", "check_box", "link", "image", "group"};

Json element(int i) {
  Json row = Json::object();
  row["index"] = i;
  row["token"] = fmt::format("s0000002a:{}", i);
  row["role"] = kRoles[i % 10];
  row["name"] = i % 7 == 0 ? Json(nullptr) : Json(fmt::format("Element {} \u2013 label \u00fc of the form", i));
  row["value"] = i % 3 == 0 ? Json(fmt::format("value text number {}", i)) : Json(nullptr);
  row["enabled"] = i % 5 != 0;
  row["frame"] = {{"x", (i % 100) * 10.5}, {"y", (i / 100) * 20}, {"width", 80}, {"height", 24.5}};
  row["actions"] = i % 2 == 0 ? Json::array({"invoke"}) : Json::array({"toggle", "expand"});
  return row;
}

// About 1 MB as compact JSON.
Json window_state() {
  Json elements = Json::array();
  for (int i = 0; i < 4800; ++i) elements.push_back(element(i));
  return {{"window", {{"window_id", "4660"}, {"pid", 4242}, {"app_name", "Notes"}, {"title", "Untitled"}}},
          {"snapshot_id", "s0000002a"},
          {"elements", std::move(elements)}};
}

// 64 values in the recorder's order (longest first), none of which occurs.
std::vector<std::string> secret_values() {
  std::vector<std::string> values;
  for (int i = 0; i < 64; ++i) values.push_back(fmt::format("hunter-{:02}-{}", i, std::string(i % 9, 'Q')));
  std::sort(values.begin(), values.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  return values;
}

void BM_DeepCopyWindowState(benchmark::State& state) {
  const Json value = window_state();
  for (auto _ : state) {
    Json copy = value;
    benchmark::DoNotOptimize(copy);
  }
  state.counters["json_bytes"] = static_cast<double>(zor::compact(value).size());
}
BENCHMARK(BM_DeepCopyWindowState)->Unit(benchmark::kMicrosecond);

void BM_RedactWindowStateNothingFound(benchmark::State& state) {
  Json value = window_state();
  const auto values = secret_values();
  std::size_t allocated = 0;
  for (auto _ : state) {
    const std::size_t before = allocations.load(std::memory_order_relaxed);
    const bool changed = zor::driver::core::authz::redact_json_value(values, value);
    allocated += allocations.load(std::memory_order_relaxed) - before;
    if (changed) std::abort();
  }
  state.counters["allocations_per_walk"] =
      benchmark::Counter(static_cast<double>(allocated), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RedactWindowStateNothingFound)->Unit(benchmark::kMicrosecond);

}  // namespace
