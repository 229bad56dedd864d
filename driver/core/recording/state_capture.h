#pragma once

// One phase of a recorded turn: the target window's image and, when asked,
// its accessibility state, through the platform's recording hooks
// (hook_cells.h). The recorder calls `capture_turn_state` before and after
// the action, never with its own lock held.
//
// The accessibility walk runs on a short-lived thread of its own (named
// "zor-recording-s": the first 15 bytes of "zor-recording-state", the Linux
// limit), so that a provider that stops answering can be abandoned without
// holding up the call. A process-wide table of walks in flight, keyed by
// pid, keeps a stuck provider from being asked again while its abandoned
// walk still runs: every walk of that pid answers "state_capture_busy" until
// the hook returns.
//
// Waits and pauses run on the given `Clock`, so tests move time by hand.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/core/recording/hook_cells.h"

namespace zor::driver::core::recording {

inline constexpr std::string_view kStateCaptureThreadName = "zor-recording-s";

// Skip the walk with a classification ("state_capture_disabled",
// "action_refused_before_dispatch"), or walk within a budget.
struct StateCaptureMode {
  std::optional<std::string> skip;
  std::uint64_t budget_ms = 1000;

  static StateCaptureMode skipped(std::string classification) { return {std::move(classification), 0}; }
  static StateCaptureMode walk(std::uint64_t budget_ms) { return {std::nullopt, budget_ms}; }
};

struct CaptureTarget {
  std::optional<std::uint64_t> window_id;
  std::optional<std::int64_t> pid;
};

// What one phase captured.
struct PhaseCapture {
  // The classification of each failed attempt before the last, in order.
  std::vector<std::string> retried_after;
  std::optional<std::string> state_text;
  // "truncated", "truncation_reason", "nodes_visited", "nodes_pending",
  // "walk_elapsed_ms", "timeout_ms" as the state reported them.
  std::optional<Json> walk_facts;
  std::optional<std::string> state_classification;
  std::uint32_t attempts = 0;
  // Not attempted: the mode said so, or the target is unavailable.
  bool state_skipped = false;
  std::optional<std::vector<std::uint8_t>> png;
  std::optional<std::string> screenshot_classification;
};

// The process's walks in flight, by pid. An entry is in flight (its caller
// waits) or abandoned (its caller gave up at `since`; the thread still
// runs).
class StateCaptureTable {
 public:
  struct Entry {
    bool abandoned = false;
    Clock::Steady since{};
  };
  std::mutex mutex;
  std::map<std::int64_t, Entry> entries;

  // Whether the pid has an entry (for tests and diagnostics).
  bool busy(std::int64_t pid) {
    std::lock_guard lock(mutex);
    return entries.contains(pid);
  }
};

StateCaptureTable& state_capture_table();

// Where a phase capture finds its hooks, time and table.
struct StateCaptureContext {
  const RecordingHookCells& hooks;
  Clock& clock;
  StateCaptureTable& table;
};

// The walk facts a state text holds, when it parses as an object holding
// any; none otherwise.
std::optional<Json> state_walk_facts(std::string_view state_text);

// The budget of attempt `k` (0-based): B x 2^min(k, 8), saturating, capped
// at max(B, 120000).
std::uint64_t attempt_budget_ms(std::uint64_t budget_ms, std::uint32_t attempt);

PhaseCapture capture_turn_state(const StateCaptureContext& context, const CaptureTarget& target,
                                const StateCaptureMode& mode);

}  // namespace zor::driver::core::recording
