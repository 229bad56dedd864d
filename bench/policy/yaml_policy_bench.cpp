// Deciding one call against a YAML permission policy of 200 rules, each with
// a pattern: the cost the policy stage adds to every tool call.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "common/json.h"
#include "driver/core/policy/yaml_policy.h"

namespace {

namespace policy = zor::driver::core::policy;

policy::YamlPolicy compile_or_die(const std::string& text) {
  auto compiled = policy::compile_yaml_policy(text);
  if (!compiled) {
    std::abort();
  }
  return std::move(*compiled);
}

// 200 rules, one per tool: the called tool's rule is the last one.
std::string rules_for_many_tools() {
  std::string text = "allow:\n";
  for (int i = 0; i < 200; ++i) {
    text += "  - tool: tool_" + std::to_string(i) +
            "\n    constraints:\n"
            "      text: {pattern: '^[a-z][a-z0-9 ._-]{0,120}$', max_length: 200}\n"
            "      path: {pattern: '(?i)^/home/user/(docs|tmp)/[^/]+\\.(txt|md)$'}\n"
            "      count: {min: 0, max: 100}\n"
            "      mode: {allowed: [fast, slow, {kind: custom, level: 3}], optional: true}\n";
  }
  return text + "deny: [kill_app]\n";
}

// 200 rules for one tool, each accepting its own prefix: a call matching the
// last rule searches 200 patterns.
std::string rules_for_one_tool() {
  std::string text = "allow:\n";
  for (int i = 0; i < 200; ++i) {
    text += "  - tool: type_text\n    constraints:\n      text: {pattern: '^note-" + std::to_string(i) +
            "-[0-9a-f]{8}( [\\p{L}\\p{N} ,.]*)?$', max_length: 500}\n";
  }
  return text;
}

const zor::Json& matching_arguments() {
  static const zor::Json arguments = zor::Json::parse(R"({
    "text": "quarterly report draft v2 - ready for review",
    "path": "/home/user/Docs/q3-report.md",
    "count": 12,
    "mode": {"level": 3, "kind": "custom"},
    "window": {"title": "Editor", "pid": 4242}
  })");
  return arguments;
}

void BM_ManyToolsLastRuleAllows(benchmark::State& state) {
  const auto compiled = compile_or_die(rules_for_many_tools());
  const zor::Json& arguments = matching_arguments();
  for (auto _ : state) {
    auto decision = policy::evaluate_yaml_policy(compiled, "tool_199", arguments);
    benchmark::DoNotOptimize(decision);
  }
}
BENCHMARK(BM_ManyToolsLastRuleAllows);

void BM_OneToolLastOf200RulesAllows(benchmark::State& state) {
  const auto compiled = compile_or_die(rules_for_one_tool());
  const zor::Json arguments = zor::Json::parse(R"({"text": "note-199-0123abcd Meeting notes, room 4.2, Zoë"})");
  for (auto _ : state) {
    auto decision = policy::evaluate_yaml_policy(compiled, "type_text", arguments);
    benchmark::DoNotOptimize(decision);
  }
}
BENCHMARK(BM_OneToolLastOf200RulesAllows);

void BM_OneToolAll200RulesRefuse(benchmark::State& state) {
  const auto compiled = compile_or_die(rules_for_one_tool());
  const zor::Json arguments = zor::Json::parse(R"({"text": "note-999-0123abcd no rule accepts this"})");
  for (auto _ : state) {
    auto decision = policy::evaluate_yaml_policy(compiled, "type_text", arguments);
    benchmark::DoNotOptimize(decision);
  }
}
BENCHMARK(BM_OneToolAll200RulesRefuse);

// An agent-sized argument against a pattern prone to backtracking in other
// engines: stays linear.
void BM_LongArgumentAgainstNestedQuantifiers(benchmark::State& state) {
  const auto compiled = compile_or_die("allow: [{tool: t, constraints: {x: {pattern: '^(a+)+$'}}}]");
  const zor::Json arguments = {{"x", std::string(static_cast<std::size_t>(state.range(0)), 'a') + "!"}};
  for (auto _ : state) {
    auto decision = policy::evaluate_yaml_policy(compiled, "t", arguments);
    benchmark::DoNotOptimize(decision);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_LongArgumentAgainstNestedQuantifiers)->Arg(1 << 10)->Arg(1 << 16);

// Unicode-aware classes (\w, \s, \d and their negations are rewritten to
// Unicode forms at load): the search cost of a command-line pattern.
void BM_UnicodeClassPatternAllows(benchmark::State& state) {
  const auto compiled = compile_or_die(
      "allow: [{tool: run, constraints: {cmd: {pattern: '^[\\w.-]+( [^\\s;|&]+)*$'}, n: {pattern: "
      "'^\\d{1,6}$'}}}]");
  const zor::Json arguments = zor::Json::parse(
      R"({"cmd": "report-gen --out /home/user/docs/q3.md --title Résumé_2024 --lang=de", "n": "204"})");
  for (auto _ : state) {
    auto decision = policy::evaluate_yaml_policy(compiled, "run", arguments);
    benchmark::DoNotOptimize(decision);
  }
}
BENCHMARK(BM_UnicodeClassPatternAllows);

// Reading alone (the YAML parser, the composer and the record readers), no
// pattern compiled: the part of loading the YAML parser decides.
void BM_Read200RulePolicy(benchmark::State& state) {
  const std::string text = rules_for_many_tools();
  for (auto _ : state) {
    auto raw = policy::read_raw_yaml_policy(text);
    if (!raw) {
      std::abort();
    }
    benchmark::DoNotOptimize(raw);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Read200RulePolicy)->Unit(benchmark::kMicrosecond);

// A 4 MiB policy (the largest read) nested as deep as it goes: refused at the
// first level past the limit, whatever the nesting. Range: 0 flow sequences,
// 1 flow mappings, 2 flow sequences over lines, 3 block sequences, 4 block
// mappings by indentation, 5 block sequences then flow collections.
std::string deep_text(std::int64_t shape) {
  constexpr std::size_t k4MiB = 4 * 1024 * 1024;
  std::string text;
  text.reserve(k4MiB + 4096);
  std::size_t level = 0;
  while (text.size() < k4MiB) {
    switch (shape) {
      case 0: text += "["; break;
      case 1: text += "{"; break;
      case 2: text += "[\n"; break;
      case 3: text += "- "; break;
      case 4: text += std::string(level, ' ') + "a:\n"; break;
      default: text += level < 64 ? "- " : "[{a: "; break;
    }
    ++level;
  }
  text.resize(k4MiB);
  return text;
}

void BM_RefuseDeepNesting(benchmark::State& state) {
  const std::string text = deep_text(state.range(0));
  for (auto _ : state) {
    auto compiled = policy::compile_yaml_policy(text);
    if (compiled) {
      std::abort();
    }
    benchmark::DoNotOptimize(compiled);
  }
}
BENCHMARK(BM_RefuseDeepNesting)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

void BM_Compile200RulePolicy(benchmark::State& state) {
  const std::string text = rules_for_many_tools();
  for (auto _ : state) {
    auto compiled = policy::compile_yaml_policy(text);
    benchmark::DoNotOptimize(compiled);
  }
}
BENCHMARK(BM_Compile200RulePolicy)->Unit(benchmark::kMillisecond);

}  // namespace
