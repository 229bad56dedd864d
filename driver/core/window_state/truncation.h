#pragma once

// The report of an accessibility walk that may have stopped early: the
// structured fields written into a tool's JSON result, and the one warning
// line ("PARTIAL TREE") put in front of the tree text. The window-state
// composition recognises that line and then leaves out its own hint.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/json.h"
#include "driver/core/query/element_query.h"

namespace zor::driver::core::window_state {

enum class TruncationReason : std::uint8_t { timeout, node_budget, app_lookup_timeout };

// "timeout", "node_budget", "app_lookup_timeout".
std::string_view truncation_reason_name(TruncationReason reason);

struct WalkTruncation {
  std::uint64_t timeout_ms = 0;
  std::uint64_t nodes_visited = 0;
  std::uint64_t nodes_pending = 0;
  std::uint64_t walk_elapsed_ms = 0;
  std::optional<TruncationReason> reason;  // absent when the walk was complete
};

// A walk's time limit of `timeout_ms` milliseconds (whole seconds and the
// rest in nanoseconds); a limit past what nanoseconds hold is the largest
// duration, unbounded in effect.
std::chrono::nanoseconds walk_time_limit(std::uint64_t timeout_ms);

// The report of a walk from what it left in its budget: the elements
// admitted as visited, the ones refused as pending, a cap stop as
// "node_budget" and a time (or owner's) stop as "timeout", and the whole
// milliseconds from the first admission to `now` (0 when the walk never
// consulted its budget).
WalkTruncation walk_truncation(const query::WalkBudget& budget, std::uint64_t timeout_ms, Clock::Steady now);

// Writes `truncated`, `truncation_reason` (only with a reason),
// `nodes_visited`, `nodes_pending`, `walk_elapsed_ms` and `timeout_ms`; a key
// already present keeps its place, a new one goes at the end. A value that is
// not an object is left alone.
void format_tree_truncation(const WalkTruncation& report, Json& result);

// The warning line, or none for a complete walk.
std::optional<std::string> describe_partial_tree(const WalkTruncation& report);

}  // namespace zor::driver::core::window_state
