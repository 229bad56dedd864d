// One `allow` decision of a typical Rego permission policy: twenty rules,
// sets of tool names, a regular expression over typed text, a function per
// step of a batch and iteration over the call's arguments. Each iteration
// is the whole per-call path: input document, evaluation over the compiled
// state and the decision.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "driver/core/policy/rego_policy.h"

namespace {

using namespace zor::rego;
using namespace zor::driver::core::policy;

constexpr const char* kPolicy = R"(package zor.policy
import rego.v1

default allow := false

read_only_tools := {"get_window_state", "list_windows", "list_apps", "get_cursor_position",
  "get_desktop_state", "get_accessibility_tree", "get_config", "check_permissions", "get_browser_state"}
input_tools := {"click", "type_text", "press_key", "hotkey", "scroll", "drag", "right_click",
  "double_click", "move_cursor", "set_value"}
blocked_apps := {"regedit.exe", "powershell.exe", "cmd.exe", "mmc.exe"}
secret_patterns := [`(?i)password\s*[:=]`, `(?i)api[_-]?key`, `(?i)BEGIN [A-Z ]*PRIVATE KEY`]
allowed_hosts := {"example.com", "docs.example.com", "intranet.example.com"}
max_steps := 25

allow if input.tool in read_only_tools

allow if {
  input.tool in input_tools
  not targets_blocked_app
  not types_secret
}

allow if {
  input.tool == "browser_navigate"
  host_allowed(input.arguments.url)
}

allow if {
  input.tool == "launch_app"
  not lower(input.arguments.name) in blocked_apps
}

allow if {
  input.tool == "run_steps"
  count(input.arguments.steps) <= max_steps
  every step in input.arguments.steps { step_allowed(step) }
}

targets_blocked_app if lower(input.arguments.target.app) in blocked_apps

types_secret if {
  input.tool == "type_text"
  text_has_secret(input.arguments.text)
}

text_has_secret(text) if {
  some p in secret_patterns
  regex.match(p, text)
}

host_allowed(url) if {
  parts := split(url, "/")
  parts[0] == "https:"
  parts[2] in allowed_hosts
}

step_allowed(step) if step.tool in read_only_tools

step_allowed(step) if {
  step.tool in input_tools
  not text_has_secret(object.get(step, ["arguments", "text"], ""))
}

deny_reasons contains "too many steps" if count(object.get(input.arguments, "steps", [])) > max_steps

deny_reasons contains sprintf("blocked app %s", [input.arguments.target.app]) if targets_blocked_app
)";

const RegoPolicy& policy() {
  static const RegoPolicy p = [] {
    const auto path = std::filesystem::temp_directory_path() / "zor-rego-bench-policy.rego";
    std::ofstream(path) << kPolicy;
    auto compiled = compile_rego_policy(std::vector<std::filesystem::path>{path});
    std::filesystem::remove(path);
    if (!compiled) {
      std::fprintf(stderr, "policy failed to load: %s: %s\n", compiled.error().message.c_str(),
                   compiled.error().cause.c_str());
      std::abort();
    }
    return std::move(*compiled);
  }();
  return p;
}

zor::Json type_text_arguments() {
  return {{"target", {{"kind", "window"}, {"pid", 4242}, {"window_id", 77}, {"app", "notepad.exe"}}},
          {"text", "Meeting notes for Tuesday: review the quarterly figures and send the summary."},
          {"delivery", "background"}};
}

zor::Json run_steps_arguments() {
  zor::Json steps = zor::Json::array();
  for (int i = 0; i < 10; ++i) {
    if (i % 2 == 0) {
      steps.push_back({{"tool", "click"}, {"arguments", {{"x", 10 * i}, {"y", 20}}}});
    } else {
      steps.push_back({{"tool", "type_text"}, {"arguments", {{"text", "line " + std::to_string(i)}}}});
    }
  }
  return {{"steps", steps}};
}

void check(benchmark::State& state, const RegoDecision& d, RegoDecision::Kind expected) {
  if (d.kind != expected) state.SkipWithError(("unexpected decision: " + d.message).c_str());
}

void BM_AllowTypeText(benchmark::State& state) {
  const RegoPolicy& p = policy();
  const zor::Json args = type_text_arguments();
  for (auto _ : state) {
    RegoDecision d = evaluate_rego_policy(p, "type_text", args);
    benchmark::DoNotOptimize(d);
    check(state, d, RegoDecision::Kind::allow);
  }
}
BENCHMARK(BM_AllowTypeText);
BENCHMARK(BM_AllowTypeText)->Threads(8)->UseRealTime();

void BM_AllowRunSteps(benchmark::State& state) {
  const RegoPolicy& p = policy();
  const zor::Json args = run_steps_arguments();
  for (auto _ : state) {
    RegoDecision d = evaluate_rego_policy(p, "run_steps", args);
    benchmark::DoNotOptimize(d);
    check(state, d, RegoDecision::Kind::allow);
  }
}
BENCHMARK(BM_AllowRunSteps);

void BM_DenyLaunchApp(benchmark::State& state) {
  const RegoPolicy& p = policy();
  const zor::Json args = {{"name", "PowerShell.exe"}};
  for (auto _ : state) {
    RegoDecision d = evaluate_rego_policy(p, "launch_app", args);
    benchmark::DoNotOptimize(d);
    check(state, d, RegoDecision::Kind::deny);
  }
}
BENCHMARK(BM_DenyLaunchApp);

void BM_ReadOnlyTool(benchmark::State& state) {
  const RegoPolicy& p = policy();
  const zor::Json args = zor::Json::object();
  for (auto _ : state) {
    RegoDecision d = evaluate_rego_policy(p, "list_windows", args);
    benchmark::DoNotOptimize(d);
    check(state, d, RegoDecision::Kind::allow);
  }
}
BENCHMARK(BM_ReadOnlyTool);

void BM_CompilePolicy(benchmark::State& state) {
  const auto path = std::filesystem::temp_directory_path() / "zor-rego-bench-compile.rego";
  std::ofstream(path) << kPolicy;
  const std::vector<std::filesystem::path> paths{path};
  for (auto _ : state) {
    auto p = compile_rego_policy(paths);
    benchmark::DoNotOptimize(p);
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_CompilePolicy);

}  // namespace
