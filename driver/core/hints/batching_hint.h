#pragma once

// Batching advice: an agent that drives a window one click or keystroke per
// tool call pays a whole call for every step. Per session label, single
// desktop actions that follow one another within a minute are counted, and
// every second one gets advice in its `hint`: send the known next actions as
// one `run_steps` call (with a ready-made call when the window is known). A
// `run_steps` or `run_script` call ends the run.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/clock.h"
#include "common/json.h"
#include "driver/contract/tool_result.h"

namespace zor::driver::core::hints {

// The advice texts.
inline constexpr std::string_view kBatchingAdvice =
    "Send known next actions in one run_steps call with observe:{} (no separate read): it runs them in order, stops "
    "at the first failure and returns what changed.";
// The advice when the call named its window, with the ready call for it.
std::string batching_advice_for_window(std::int64_t pid, std::uint64_t window_id);

// The runs of counted actions per session label. One lock guards the table
// and is held only to look up and store one entry, never while a result is
// amended. The table holds at most `kCapacity` labels: a new label evicts
// the one whose last action is oldest.
class ConsecutiveActionCounts {
 public:
  static constexpr std::size_t kCapacity = 256;
  // A counted action at most this long after the previous one of its label
  // (exactly this long included) continues the run.
  static constexpr std::chrono::seconds kRunGap{60};

  explicit ConsecutiveActionCounts(const Clock& clock) : clock_(clock) {}
  ConsecutiveActionCounts(const ConsecutiveActionCounts&) = delete;
  ConsecutiveActionCounts& operator=(const ConsecutiveActionCounts&) = delete;

  // Counts the call and amends `result`, once per call, after the recovery
  // hint. `tool` is the canonical name; `session` the call's `session`
  // argument when it is a string (calls without one share the empty
  // label); `in_batch` is true for a step of `run_steps` or `run_script`;
  // `target` holds the call's top-level `pid` and `window_id` arguments.
  //
  // Steps of a batch and results with the error flag set change nothing.
  // Counted tools (`click`, `double_click`, `right_click`, `drag`,
  // `hotkey`, `scroll`, `type_text`, `press_key`, `set_value`) grow or
  // restart their label's run; `run_steps` and `run_script` remove it;
  // every other tool is ignored. When the run's count is even and the
  // structured content is an object with an "effect", the advice is
  // appended after one space to a string `hint`, added as the last key when
  // there is none, and dropped when `hint` holds anything else.
  void attach_batching_hint(std::string_view tool, std::optional<std::string_view> session, bool in_batch,
                            const Json& target, contract::ToolResult& result);

  // The label's current count, or nothing without an entry.
  std::optional<std::uint32_t> count(std::string_view session) const;
  std::size_t size() const;

 private:
  struct Entry {
    Clock::Steady last;
    std::uint32_t count = 0;
  };
  struct LabelHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view label) const { return std::hash<std::string_view>{}(label); }
  };

  // Records one counted action at `now`; true when advice is due.
  bool count_action(std::string_view label, Clock::Steady now);

  const Clock& clock_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry, LabelHash, std::equal_to<>> entries_;
};

// The process's table, on the process clock.
ConsecutiveActionCounts& consecutive_action_counts();

// `ConsecutiveActionCounts::attach_batching_hint` on the process's table.
void attach_batching_hint(std::string_view tool, std::optional<std::string_view> session, bool in_batch,
                          const Json& target, contract::ToolResult& result);

}  // namespace zor::driver::core::hints
