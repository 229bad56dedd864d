// Validating a large structured result: a window state with 5,000 element
// rows against window_state_schema.json. ajv_window_state.mjs builds the same
// value and times ajv on it; bench/jsonschema/RESULTS.md has both figures.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "common/json.h"
#include "driver/contract/jsonschema/validator.h"
#include "tests/support/build_paths.h"

namespace {

using zor::Json;
using zor::driver::contract::jsonschema::CompiledSchema;

const Json& schema_json() {
  static const Json schema = [] {
    std::ifstream file(std::string(zor::build_paths::jsonschema_bench_dir) + "/window_state_schema.json");
    std::stringstream text;
    text << file.rdbuf();
    auto parsed = zor::parse_json(text.str());
    if (!parsed) {
      std::fprintf(stderr, "window_state_schema.json: %s\n", parsed.error().c_str());
      std::abort();
    }
    return *parsed;
  }();
  return schema;
}

const CompiledSchema& schema() {
  static const CompiledSchema compiled = [] {
    auto c = CompiledSchema::compile(schema_json());
    if (!c) {
      std::fprintf(stderr, "window_state_schema.json: %s\n", c.error().c_str());
      std::abort();
    }
    return *c;
  }();
  return compiled;
}

constexpr const char* kRoles[] = {"button", "edit", "text", "pane", "list_item",
                                  "menu_item", "check_box", "link", "image", "group"};

// Row i of the window state; ajv_window_state.mjs writes the same rows.
Json element(int i) {
  Json row = Json::object();
  row["index"] = i;
  row["token"] = fmt::format("s0000002a:{}", i);
  row["role"] = kRoles[i % 10];
  row["name"] = i % 7 == 0 ? Json(nullptr) : Json(fmt::format("Element {} \u2013 label \u00fc", i));
  row["value"] = i % 3 == 0 ? Json(fmt::format("v{}", i)) : Json(nullptr);
  row["depth"] = i % 12;
  row["enabled"] = i % 5 != 0;
  row["focused"] = i == 42;
  if (i % 11 == 0) {
    row["frame"] = nullptr;
  } else {
    row["frame"] = {{"x", (i % 100) * 10.5}, {"y", (i / 100) * 20}, {"width", 80}, {"height", 24.5}};
  }
  row["confidence"] = i % 4 == 0 ? Json(nullptr) : Json((i % 100) / 100.0);
  row["parent_index"] = i == 0 ? Json(nullptr) : Json((i - 1) / 4);
  row["actions"] = i % 2 == 0 ? Json::array({"invoke"}) : Json::array({"toggle", "expand"});
  return row;
}

Json window_state(int rows) {
  Json elements = Json::array();
  for (int i = 0; i < rows; ++i) elements.push_back(element(i));
  return {{"window", {{"window_id", "4660"}, {"pid", 4242}, {"app_name", "Notes"}, {"title", "Untitled"}}},
          {"snapshot_id", "s0000002a"},
          {"element_count", rows},
          {"truncated", false},
          {"elements", std::move(elements)}};
}

void BM_CompileWindowStateSchema(benchmark::State& state) {
  for (auto _ : state) {
    auto compiled = CompiledSchema::compile(schema_json());
    benchmark::DoNotOptimize(compiled);
  }
}
BENCHMARK(BM_CompileWindowStateSchema);

void BM_ValidateWindowState(benchmark::State& state) {
  const Json value = window_state(static_cast<int>(state.range(0)));
  if (!schema().validate(value)) std::abort();
  for (auto _ : state) {
    auto result = schema().validate(value);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["json_bytes"] = static_cast<double>(zor::compact(value).size());
}
BENCHMARK(BM_ValidateWindowState)->Arg(5000)->Unit(benchmark::kMicrosecond);

// The same value as a document built once (as ajv checks a value parsed once).
void BM_ValidateWindowStateDocument(benchmark::State& state) {
  const auto document =
      zor::driver::contract::jsonschema::Document::of(window_state(static_cast<int>(state.range(0))));
  if (!document || !schema().validate(*document)) std::abort();
  for (auto _ : state) {
    auto result = schema().validate(*document);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ValidateWindowStateDocument)->Arg(5000)->Unit(benchmark::kMicrosecond);

// The answer alone, without locating errors.
void BM_IsValidWindowState(benchmark::State& state) {
  const Json value = window_state(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(schema().is_valid(value));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_IsValidWindowState)->Arg(5000)->Unit(benchmark::kMicrosecond);

// The floor: visiting every value of the same tree once, checking nothing.
std::size_t visit(const Json& v) {
  std::size_t n = 1;
  if (v.is_object()) {
    for (const auto& [key, member] : v.get_ref<const Json::object_t&>()) n += key.size() + visit(member);
  } else if (v.is_array()) {
    for (const auto& element : v.get_ref<const Json::array_t&>()) n += visit(element);
  } else if (v.is_string()) {
    n += v.get_ref<const std::string&>().size();
  }
  return n;
}

void BM_WalkWindowState(benchmark::State& state) {
  const Json value = window_state(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(visit(value));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WalkWindowState)->Arg(5000)->Unit(benchmark::kMicrosecond);

// A bad last row: the whole walk, then the error's text and location.
void BM_ValidateWindowStateWithError(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  Json value = window_state(rows);
  value["elements"][rows - 1]["token"] = "s0000002a";
  if (schema().validate(value)) std::abort();
  for (auto _ : state) {
    auto result = schema().validate(value);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_ValidateWindowStateWithError)->Arg(5000)->Unit(benchmark::kMicrosecond);

void BM_ValidateWindowStateDocumentWithError(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  Json value = window_state(rows);
  value["elements"][rows - 1]["token"] = "s0000002a";
  const auto document = zor::driver::contract::jsonschema::Document::of(value);
  if (!document || schema().validate(*document)) std::abort();
  for (auto _ : state) {
    auto result = schema().validate(*document);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_ValidateWindowStateDocumentWithError)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace
