#pragma once

// Element location: a locator (role, name, nth) and a window target turned
// into one element row of a fresh read of that window, whose element token
// the action that follows acts on. Windows are read only through nested
// `get_window_state` calls; a locate that finds nothing yet tries again
// 100 ms after the end of each attempt until its timeout or the batch's
// deadline, and stops at once when waiting cannot help. Errors are values.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/core/steps/locate/query.h"
#include "driver/core/steps/locate/windows.h"

namespace zor::driver::core::tool {
class ToolRegistry;
}  // namespace zor::driver::core::tool
namespace zor::driver::core::window_state {
class WindowReadStore;
}  // namespace zor::driver::core::window_state

namespace zor::driver::core::steps::locate {

// The pause between two attempts, from the end of one to the next.
inline constexpr std::chrono::milliseconds kLocateRetryInterval{100};
// The most windows one attempt reads.
inline constexpr std::size_t kMaxCandidateWindows = 4;

// One record for a whole batch (`run_steps`, or a script's calls), built by
// the batch loop and handed by reference to every step; a step reads and
// changes it while it runs, and nothing else does meanwhile. The fields
// the locator reads come first, then those of the step runner.
struct BatchContext {
  // No wait of the batch goes past it.
  Clock::Steady deadline{};
  // The batch's session label.
  std::optional<std::string> session;
  // The element budget of the first read of each window in the batch, so
  // that the end observation compares like with like; none: no such read.
  std::optional<std::uint64_t> baseline_max_elements;

  // The window a step that names none looks in: the batch's own window at
  // the start; a step that names one replaces it for the steps after it.
  SearchTarget inherited_scope;
  // The last window a lookup of this batch resolved (the end observation's
  // default target), or none.
  std::optional<SearchWindow> current_window;
  // A step whose background input was refused is sent once more in the
  // foreground.
  bool foreground_fallback = false;
  // The registry the batch's tools (and their input schemas) come from;
  // it also answers which window an element token was read from.
  std::shared_ptr<const tool::ToolRegistry> registry;
  // What the nested call pipeline runs a step's calls under: the runtime's
  // driver context and the context of the call that runs the batch (null:
  // a batch outside any call, under the process's own authority). Both
  // outlive the batch.
  const pipeline::DriverContext* driver = nullptr;
  const tool::CallContext* calling = nullptr;
  // The 0-based position of the running step in the batch.
  std::size_t step_index = 0;
  // The recent window reads a stale element token is read back from; null:
  // the process's.
  window_state::WindowReadStore* reads = nullptr;

  // Records that the batch reads this window; true when it had not read it
  // before. The lock is held only for the insertion.
  bool note_read_window(std::int64_t pid, std::uint64_t window_id);
  bool has_read_window(std::int64_t pid, std::uint64_t window_id) const;

 private:
  mutable std::mutex read_windows_mutex_;
  std::set<std::pair<std::int64_t, std::uint64_t>> read_windows_;
};

// One window read: its "elements" items in order and its "tree_markdown".
struct WindowRead {
  SearchWindow window;
  Json::array_t elements;
  std::string markdown;
};

// The row found, copied out of the read (it holds its "element_token").
struct LocatedElement {
  SearchWindow window;
  Json element;
};

struct LocateRequest {
  const LocateCallContext& call;
  BatchContext& batch;
  SearchTarget target;
  ElementLocator locator;
  // The tool that will act on the element ("click", "type_text",
  // "set_value"…): chooses among several matches only.
  std::optional<std::string> for_tool;
  std::chrono::milliseconds timeout{0};
};

struct LocatorQuery {
  SearchTarget target;
  ElementLocator locator;
};

// Takes "role", "name", "label", "nth", "app" and "window" out of a tool's
// arguments (even when they then fail to parse) and reads them; "pid" and
// "window_id" are read where they are and stay for the tool (a value that
// is not such an integer is simply not a target).
std::expected<LocatorQuery, std::string> parse_locator_query(Json& arguments);

// The window a call acts in: `pid` and `window_id` alone name it without a
// listing; otherwise the first resolved window.
std::expected<SearchWindow, LocateError> resolve_single_window(const LocateCallContext& call,
                                                               const SearchTarget& target);
// One to four windows: the direct window, or the resolved ones with those
// off screen dropped when any is on screen.
std::expected<std::vector<SearchWindow>, LocateError> resolve_candidate_windows(const LocateCallContext& call,
                                                                                const SearchTarget& target);

// The batch's first read of a window with its baseline budget (when it has
// one; its outcome is dropped), then the full read; "read_failed" when that
// fails.
std::expected<WindowRead, LocateError> read_window_elements(const LocateCallContext& call, BatchContext& batch,
                                                            const SearchWindow& window);

// One window read judged for a locator: the row to act on, or "not_found",
// "ambiguous" or "not_addressable". No nested call.
std::expected<LocatedElement, LocateError> locate_in_window_read(const WindowRead& read,
                                                                 const ElementLocator& locator,
                                                                 std::optional<std::string_view> for_tool);

// Attempts until a success, an error waiting cannot mend, or the earlier of
// the timeout and the batch deadline (the error then says how long it
// waited). Waits run on the driver's clock and end when the calling call
// is stopped.
std::expected<LocatedElement, LocateError> match_locator(const LocateRequest& request);

// Whether a locate or a check that failed with `code` tries again.
bool is_waitable_code(std::string_view code);

// The clock a locate waits on: the driver's, else the process's.
const Clock& locate_clock(const LocateCallContext& call);
// Waits on `clock` until `until`; false when `stop` ended it first.
bool pause_until(const Clock& clock, Clock::Steady until, const std::stop_token& stop);
// The whole milliseconds from `start` to now on `clock`, 0 at least.
std::uint64_t elapsed_ms(const Clock& clock, Clock::Steady start);

// A script call's "ms" member, or null when the object has none.
const Json* script_ms_argument(const Json& arguments);

// The script bridge's error record.
struct ScriptCallError {
  std::string message;
  std::string code;
  bool operator==(const ScriptCallError&) const = default;
};
ScriptCallError script_call_error(std::string message, std::string_view code);

}  // namespace zor::driver::core::steps::locate
