#pragma once

// Element checks: whether a window shows an element, no longer shows it,
// or shows it in a given state (value, enabled, selected), judged on fresh
// reads of the windows the check names (else the step's window) and tried
// again every 100 ms until it holds or its time runs out. Window resolution,
// reads and waiting are those of element location.

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "driver/core/steps/locate/locate.h"
#include "driver/core/steps/locate/query.h"

namespace zor::driver::core::steps::locate {

// A check that held: where (none when a `gone` check found its application
// or window closed), after how long, and what was found or is closed.
struct CheckOutcome {
  std::optional<SearchWindow> window;
  std::chrono::milliseconds elapsed{0};
  std::optional<std::string> description;
};

// One window read judged for a check: success with the description of what
// was found (empty for a `gone` check, which this window passes), or
// "not_found", "unexpected_state" or "still_present". No nested call.
std::expected<std::string, LocateError> judge_window_read(const WindowRead& read, const ElementQuery& query);

// Whether one element row meets the query's value, value_contains, enabled
// and selected expectations (those set).
bool row_meets_expectations(const Json& row, const ElementQuery& query);

// The check over the query's windows, or `fallback` when it names none.
// A waitable failure at the deadline ends "(checked for N ms)".
std::expected<CheckOutcome, LocateError> locate_element(const LocateCallContext& call, BatchContext& batch,
                                                        const ElementQuery& query, const SearchTarget& fallback);

}  // namespace zor::driver::core::steps::locate
