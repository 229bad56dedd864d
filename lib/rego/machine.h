#pragma once

// One evaluation over a compiled program: top-down, with backtracking, each
// rule's value computed at most once. Holds everything that changes while it
// runs (frames, the rule cache, counters); the program is only read, so any
// number of machines may run over one program at once.

#include <cstdint>
#include <expected>
#include <string>

#include "lib/rego/limits.h"
#include "lib/rego/program.h"
#include "lib/rego/value.h"

namespace zor::rego {

// Evaluates the rule with this index (not a function) for `input`, which may
// be undefined. The value is undefined when the rule is. The evaluation
// ends with an error when it passes a bound of `limits`, when its time on
// the options' clock passes limits.max_time, or when the options' stop
// token is asked to stop.
std::expected<Value, std::string> evaluate_rule(const Program& program, std::uint32_t rule, const Value& input,
                                                const EvalLimits& limits, const EvalOptions& options = {});

}  // namespace zor::rego
