#pragma once

// Bounds of one evaluation. A policy sees the agent's arguments as its
// input, so nothing an evaluation does may grow without a bound: exceeding
// any of these ends the evaluation with an error, and the caller refuses the
// call.

#include <cstddef>
#include <cstdint>

namespace zor::driver::core::policy::rego {

struct EvalLimits {
  // Units of work: one for each body literal, iteration step, call and
  // value built, plus the size of what built-in functions read or write
  // (one unit per element, one per 64 bytes of text).
  std::uint64_t max_steps = 1'000'000;
  // Nesting of the evaluation: rule and function calls, comprehensions,
  // and literals that hold in more than one way (iteration) inside the
  // bodies being evaluated. Bounds the native stack: a unit takes about 1 KB
  // in an unoptimised build, less when optimised.
  std::uint32_t max_depth = 256;
  // Largest collection and string an evaluation may build.
  std::size_t max_collection_size = 100'000;
  std::size_t max_string_bytes = 16u * 1024u * 1024u;
  // Deepest value, the input document included.
  std::uint32_t max_value_depth = 256;
};

// The comparisons of a binary search over `n` sorted elements (at least
// one): what a lookup by a large key is charged per unit of the key's
// weight, and a sort per unit of each element's.
inline std::uint64_t search_steps(std::size_t n) {
  std::uint64_t steps = 1;
  for (; n > 1; n >>= 1) ++steps;
  return steps;
}

}  // namespace zor::driver::core::policy::rego
