#pragma once

// Bounds of one evaluation. A policy sees the agent's arguments as its
// input, so nothing an evaluation does may grow without a bound: exceeding
// any of these ends the evaluation with an error, and the caller refuses the
// call.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>

#include "common/clock.h"

namespace zor::rego {

// The most a module file is read to (as for every policy file): far above
// any policy's size, so a huge or endless file fails to read at once.
inline constexpr std::size_t kMaxModuleFileBytes = 16u * 1024u * 1024u;

struct EvalLimits {
  // Units of work: one for each body literal, iteration step and call, the
  // weight of every value built (one per element and scalar in it, nested
  // ones included, and one per 64 bytes of text), and the size of what
  // built-in functions read or write; regular expressions are charged by
  // the size of their compiled program (see docs/REGO.md).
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
  // Wall-clock time one evaluation may take, on the clock of its options.
  // A backstop behind the step budget: work that a built-in failed to
  // charge still ends here.
  std::chrono::milliseconds max_time{1000};
  // Memory that regular expressions compiled for one evaluation (patterns
  // that are not constants of the policy) may hold, by an upper estimate of
  // what RE2 keeps for each; the least recently used are released first.
  std::size_t max_regex_cache_bytes = 32u * 1024u * 1024u;
};

// What an evaluation runs against besides its bounds.
struct EvalOptions {
  // The clock max_time is measured on; null means the process clock.
  const zor::Clock* clock = nullptr;
  // Requesting a stop ends the evaluation with an error.
  std::stop_token stop;
};

// The comparisons of a binary search over `n` sorted elements (at least
// one): what a lookup by a large key is charged per unit of the key's
// weight, and a sort per unit of each element's.
inline std::uint64_t search_steps(std::size_t n) {
  std::uint64_t steps = 1;
  for (; n > 1; n >>= 1) ++steps;
  return steps;
}

// a + b, saturating: units are added from weights, which saturate.
inline std::uint64_t add_units(std::uint64_t a, std::uint64_t b) { return b > ~a ? ~std::uint64_t{0} : a + b; }

// The account of one evaluation: units spent against max_steps, and every
// kCheckEvery units the stop token and the clock. The time limit runs from
// the first check (the clock is not read at all by evaluations shorter than
// kCheckEvery units, whose work the units bound anyway). Once it refuses, it
// refuses every later charge with the same error.
class Budget {
 public:
  static constexpr std::uint64_t kCheckEvery = 256;

  Budget(const EvalLimits& limits, const EvalOptions& options)
      : limits_(limits),
        options_(options),
        limit_(limits.max_steps),
        next_event_(std::min(kCheckEvery, limit_ == ~std::uint64_t{0} ? limit_ : limit_ + 1)) {
    if (options.stop.stop_requested()) end("evaluation was cancelled");
  }
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;

  // Spends `units`; false once the evaluation must end (error() says why).
  bool spend(std::uint64_t units) {
    used_ += units;
    if (used_ >= next_event_ || used_ < units) [[unlikely]] {
      return event(units);
    }
    return true;
  }

  std::uint64_t used() const { return used_; }
  // Units that may still be spent.
  std::uint64_t left() const { return used_ >= limit_ ? 0 : limit_ - used_; }
  const EvalLimits& limits() const { return limits_; }
  const std::string& error() const { return error_; }

 private:
  // The budget is spent, or a check is due.
  bool event(std::uint64_t units) {
    if (used_ < units) used_ = ~std::uint64_t{0};  // wrapped: saturate
    if (!error_.empty()) return false;
    if (used_ > limit_) {
      error_ = "evaluation exceeded the budget of " + std::to_string(limits_.max_steps) + " steps";
      limit_ = 0;
      next_event_ = 0;
      return false;
    }
    if (options_.stop.stop_requested()) return end("evaluation was cancelled");
    const zor::Clock& clock = options_.clock ? *options_.clock : zor::system_clock();
    const auto now = clock.now();
    if (!started_) {
      started_ = true;
      deadline_ = limits_.max_time >= std::chrono::milliseconds::zero() &&
                          limits_.max_time < std::chrono::hours(24 * 365)
                      ? now + limits_.max_time
                      : zor::Clock::Steady::max();
    } else if (now > deadline_) {
      return end("evaluation exceeded the time limit of " + std::to_string(limits_.max_time.count()) + " ms");
    }
    const std::uint64_t check = add_units(used_, kCheckEvery);
    next_event_ = std::min(check, limit_ == ~std::uint64_t{0} ? limit_ : limit_ + 1);
    return true;
  }

  bool end(std::string message) {
    error_ = std::move(message);
    limit_ = 0;
    next_event_ = 0;
    return false;
  }

  const EvalLimits& limits_;
  const EvalOptions& options_;
  std::uint64_t limit_;
  std::uint64_t used_ = 0;
  std::uint64_t next_event_;
  bool started_ = false;
  zor::Clock::Steady deadline_{};
  std::string error_;
};

}  // namespace zor::rego
