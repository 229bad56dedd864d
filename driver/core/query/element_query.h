#pragma once

// The bounds of one accessibility-tree read: the effective element and depth
// caps chosen from a call's arguments and the saved defaults, the walk budget
// the walkers consult before every node, and the query filter that narrows
// the walked rows to those that mention a query term, with their ancestors.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace zor::driver::core::query {

inline constexpr std::uint64_t kDefaultMaxElements = 250;
inline constexpr std::uint64_t kWideMaxElements = 5000;
inline constexpr std::uint64_t kDefaultMaxDepth = 25;

// The node cap: "max_elements" when it is a non-negative integer (0 counts as
// 1); else 5000 for a full, query or observation-only read; else the saved
// default, else 250.
std::uint64_t effective_max_elements(bool full_output, const Json& arguments, std::optional<std::uint64_t> saved_default,
                                     bool observation_only);

// The depth cap: "max_depth" when it is a non-negative integer (0 counts as
// 1); else 25 with a query; else the saved default unless the read is full or
// observation-only; else 25.
std::uint64_t effective_max_depth(bool full_output, const Json& arguments, std::optional<std::uint64_t> saved_default,
                                  bool observation_only);

// Whether the arguments carry a "query" text with a character other than
// white space.
bool has_query(const Json& arguments);

enum class WalkStop : std::uint8_t {
  none,
  time_limit,  // the time limit passed
  cap,         // the node (or match) cap was reached
  stopped,     // set by the budget's owner; refuses every further node
};

struct WalkBudget {
  WalkBudget(const Clock& clock, bool query_mode, std::uint64_t node_cap, std::chrono::nanoseconds time_limit)
      : clock(&clock), query_mode(query_mode), node_cap(node_cap), time_limit(time_limit) {}

  const Clock* clock;
  bool query_mode;
  std::uint64_t node_cap;
  std::chrono::nanoseconds time_limit;
  std::optional<Clock::Steady> started_at;  // taken at the first consultation
  std::uint64_t nodes_admitted = 0;
  std::uint64_t nodes_already_used = 0;  // charged before the walk (outside query mode)
  std::uint64_t matches = 0;             // counted by the walker in query mode
  std::uint64_t refusals = 0;
  WalkStop stop = WalkStop::none;
};

// True when one more node may be walked (and counts it). A budget stopped by
// the cap keeps checking the time limit and turns into a time stop once it
// has passed.
bool walk_budget_admit(WalkBudget& budget);

// True when the time limit has passed since the first consultation; false
// before any.
bool walk_budget_expired(const WalkBudget& budget);

// Before each window of a query-mode read: the match count and a cap stop
// start over.
void walk_budget_begin_window(WalkBudget& budget);

// The query lower-cased (full Unicode), split at every "|", each term
// trimmed of white space, empty terms dropped; the whole lower-cased query
// when nothing remains.
std::vector<std::string> query_terms(std::string_view query);

// Whether the row mentions a term: some line of `row_text` (split at "\n", a
// "\r" before it dropped), lower-cased, contains one of `terms`. The walkers
// count a query's matches with it as they go; the filter below decides with
// it which rows to show.
bool row_line_matches_query(std::span<const std::string> terms, std::string_view row_text);

// One walked row: its depth (0 at the top) and its text, one or more lines.
struct WalkedRow {
  std::size_t depth = 0;
  std::string text;
};

struct QueryFilterResult {
  std::string text;
  bool cut = false;  // a match beyond the cap was left out
};

// The rows that mention a term, each after those of its ancestors not yet
// written, indented two blanks per level (first line only; further lines of
// a match that mention a term follow unindented). At most `match_cap`
// matches are written; a later match stops the filter and sets `cut`.
QueryFilterResult filter_rows_by_query(const std::vector<WalkedRow>& rows, const std::vector<std::string>& terms,
                                       std::uint64_t match_cap);

// The walker's side of a cut: a budget whose stop is unset becomes stopped
// by the cap.
void note_query_cut(WalkBudget& budget, const QueryFilterResult& result);

}  // namespace zor::driver::core::query
