#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "lib/rego/evaluator.h"

namespace zor::rego::testing {

// A clock that moves by `step` each time it is read: an evaluation that
// reads it often enough runs out of time without the test sleeping.
class SteppingClock final : public zor::Clock {
 public:
  explicit SteppingClock(std::chrono::nanoseconds step) : step_(step.count()) {}
  Steady now() const override { return Steady(std::chrono::hours(1)) + std::chrono::nanoseconds(ticks()); }
  System wall_now() const override { return System(std::chrono::hours(1)); }
  std::int64_t reads() const { return reads_.load(); }

 private:
  std::int64_t ticks() const { return (reads_.fetch_add(1) + 1) * step_; }
  std::int64_t step_;
  mutable std::atomic<std::int64_t> reads_{0};
};

// A clock that never moves: evaluations on it end by their step budget
// however slowly the test build runs them, never by the time limit.
inline const zor::Clock& frozen_clock() {
  static const zor::ManualClock clock;
  return clock;
}

// Options for an evaluation on the frozen clock.
inline EvalOptions untimed(EvalOptions options = {}) {
  if (options.clock == nullptr) options.clock = &frozen_clock();
  return options;
}

// Evaluates `rule` of the given modules for `input` (JSON text, or empty for
// no input) and reports the outcome as text: the value in debug notation
// ("Undefined" when undefined), or "parse: ...", "compile: ...", "input: ...",
// "error: ..." with the evaluator's message. Without a clock in `options`
// the evaluation runs on the frozen clock.
inline std::string outcome(const std::vector<std::string_view>& modules, std::string_view input,
                           std::string_view rule, const EvalLimits& limits = {}, const EvalOptions& options = {}) {
  Evaluator e;
  e.set_limits(limits);
  e.set_options(untimed(options));
  int n = 0;
  for (auto m : modules) {
    auto added = e.add_policy("m" + std::to_string(n++) + ".rego", m);
    if (!added) return "parse: " + added.error();
  }
  if (auto c = e.compile(); !c) return "compile: " + c.error().message;
  if (!input.empty()) {
    if (auto s = e.set_input_json(input); !s) return "input: " + s.error();
  }
  auto v = e.eval_rule(rule);
  if (!v) return "error: " + v.error();
  return debug_notation(*v);
}

// Whether `got` matches `expected`: equal, or for expectations ending in
// "..." a prefix match, or for expectations of the form "<kind>: ~text" an
// outcome of that kind containing the text.
inline bool matches(const std::string& got, const std::string& expected) {
  if (expected.ends_with("...")) return got.starts_with(expected.substr(0, expected.size() - 3));
  const auto tilde = expected.find(": ~");
  if (tilde != std::string::npos) {
    return got.starts_with(expected.substr(0, tilde + 2)) && got.find(expected.substr(tilde + 3)) != std::string::npos;
  }
  return got == expected;
}

// One case of a table: the outcome of `rule` matches `expected` (as
// matches() reads it); a failure names the case.
inline void expect_outcome(std::string_view name, const std::vector<std::string_view>& modules, std::string_view input,
                           std::string_view rule, const std::string& expected) {
  const std::string got = outcome(modules, input, rule);
  EXPECT_TRUE(matches(got, expected)) << name << "\n  expected: " << expected << "\n  got:      " << got;
}

}  // namespace zor::rego::testing
