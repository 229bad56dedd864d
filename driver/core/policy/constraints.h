#pragma once

// Argument constraints of YAML policy rules: the constraint as written, its
// compiled form, and the checks of one argument and of one rule's arguments.
//
// A rule's constraint maps an argument name to up to six checks, made in
// this order, the first failure giving the refusal text:
//   min / max      numeric bounds, inclusive      "argument 'x' must be a number",
//                                                 "argument 'x' must be >= 1",
//                                                 "argument 'x' must be <= 2.5"
//   max_length     characters (Unicode scalar     "argument 'x' must be a string",
//                  values) of a string            "argument 'x' must be at most 3 characters"
//   pattern        unanchored search              "argument 'x' does not match the required pattern"
//   allowed        strict JSON equality           "argument 'x' is not in the allowed values"
//   items          every element of an array      "argument 'x' must be an array",
//                  (names nest: x[1][0])          then the element's own text
//
// Patterns are RE2: no backreferences, no look-around, linear time in the
// searched text, safe to search from many threads at once. Their character
// classes are Unicode-aware: \s, \d, \w, their negations \S, \D, \W and the
// POSIX [:space:], [:digit:], [:word:] are rewritten to Unicode forms before
// compiling (RE2's own match ASCII only, so `^\S+$` would let an em space
// through); \b and \B, \W inside brackets and the other POSIX classes have
// no exact Unicode form in RE2 and are refused at load
// (lib/text/regex_classes.h).

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "driver/core/policy/decision.h"

namespace re2 {
class RE2;
}

namespace zor::driver::core::policy {

// One constraint as the policy writes it.
struct RawConstraint {
  bool optional = false;
  std::optional<double> min;
  std::optional<double> max;
  std::optional<std::uint64_t> max_length;
  std::optional<std::string> pattern;
  std::optional<std::vector<Json>> allowed;
  std::unique_ptr<RawConstraint> items;
};

// Argument name to constraint, ascending byte order of the names.
using RawConstraintMap = std::map<std::string, RawConstraint, std::less<>>;

// The compiled constraint: at least one check present, neither bound NaN,
// `min` not above `max`, and `items` (at any depth) never optional. Infinite
// bounds stand as written: `min: .inf` refuses every number, `max: .inf`
// only asks for one.
struct ArgumentConstraint {
  std::optional<double> min;
  std::optional<double> max;
  std::optional<std::uint64_t> max_length;
  std::optional<std::vector<Json>> allowed;
  std::unique_ptr<const re2::RE2> pattern;
  std::unique_ptr<const ArgumentConstraint> items;
  bool optional = false;

  ArgumentConstraint();
  ~ArgumentConstraint();
  ArgumentConstraint(ArgumentConstraint&&) noexcept;
  ArgumentConstraint& operator=(ArgumentConstraint&&) noexcept;
};

using ConstraintMap = std::map<std::string, ArgumentConstraint, std::less<>>;

// Refusals, in this order: "constraint must define at least one check",
// "min cannot be NaN", "max cannot be NaN", "min cannot be greater than max",
// "invalid regex pattern", "invalid items constraint" (over the nested
// constraint's refusal, or "array items cannot be optional").
std::expected<ArgumentConstraint, PolicyError> compile_constraint(const RawConstraint& raw);

// Compiles a rule's constraints in ascending order of argument name; the
// first failure is wrapped as "invalid constraint for '{tool}.{argument}'".
std::expected<ConstraintMap, PolicyError> compile_constraint_map(std::string_view tool,
                                                                 const RawConstraintMap& raw);

// Nothing when the value satisfies the constraint, else the refusal text.
// `name` is used in the texts only.
std::optional<std::string> check_argument_constraint(const ArgumentConstraint& constraint, std::string_view name,
                                                     const Json& value);

// Nothing when the arguments (an object) satisfy every constraint of the
// rule, else the first failure text.
std::optional<std::string> check_rule_arguments(const ConstraintMap& constraints, const Json& arguments);

// A bound as the refusal texts write it: the shortest decimal that reads
// back to the same double, no exponent, no fraction when whole
// (5, 2.5, 1000000000000000000000, -0.001).
std::string bound_text(double bound);

}  // namespace zor::driver::core::policy
