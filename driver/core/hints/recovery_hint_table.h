#pragma once

// The recovery-hint table: refusal codes, the advice for each, and the
// forms of the calls the advice may offer next. It is constant data, built
// once on first use and checked then: a code listed in two rows, a row
// without advice, a template left unfilled, or a next call naming a tool
// outside the fixed set of reads and preparations stops the process, since
// no input can cause any of them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/core/hints/recovery_hint.h"

namespace zor::driver::core::hints {

// The tools a next call may name: reads, the permission check, a session
// start and the browser preparation. None of them acts on a window.
inline constexpr std::string_view kNextCallTools[] = {
    "get_window_state", "list_windows",      "check_permissions", "start_session",
    "get_desktop_state", "get_browser_state", "browser_prepare"};

// How a next call's arguments are made from the context. `pid` and
// `window_id` are written as integers; `session` is added only when the
// call had a session label. A shape that cannot be built gives no call.
enum class CallShape : std::uint8_t {
  window,                // pid, window_id, session: both ids known
  window_without_tree,   // … and "include_accessibility_tree": false
  window_since_latest,   // … and "since": "latest"
  window_list,           // pid: pid known
  permissions,           // "prompt": false, always
  session_start,         // session, or {} without a label, always
  empty,                 // {}, always
  page,                  // target_id, tab_id, session when the call named both; else the window shape
  existing_profile,      // the window shape and "strategy": {"kind": "existing_profile"}
  refusal_prepare,       // a copy of the result's refusal.detail.next_call.arguments, when that
                         // call is "browser_prepare" with an object of arguments
};

struct NextCallForm {
  std::string_view tool;
  CallShape shape;
};

// The forms, written once.
namespace forms {
inline constexpr NextCallForm window_state{"get_window_state", CallShape::window};
inline constexpr NextCallForm window_state_without_tree{"get_window_state", CallShape::window_without_tree};
inline constexpr NextCallForm window_state_since_latest{"get_window_state", CallShape::window_since_latest};
inline constexpr NextCallForm window_list{"list_windows", CallShape::window_list};
inline constexpr NextCallForm permissions{"check_permissions", CallShape::permissions};
inline constexpr NextCallForm session_start{"start_session", CallShape::session_start};
inline constexpr NextCallForm desktop_state{"get_desktop_state", CallShape::empty};
inline constexpr NextCallForm page_state_by_window{"get_browser_state", CallShape::window};
inline constexpr NextCallForm page_state{"get_browser_state", CallShape::page};
inline constexpr NextCallForm existing_profile_prepare{"browser_prepare", CallShape::existing_profile};
inline constexpr NextCallForm refusal_prepare{"browser_prepare", CallShape::refusal_prepare};
}  // namespace forms

// The call of `form` for `context`, or nothing when it cannot be built.
std::optional<NextCall> build_next_call(const NextCallForm& form, const RecoveryHintContext& context);

// A builder picks its advice by the context; it may offer only the calls
// its row lists, and names them by their position there.
using RecoveryHintBuilder = RecoveryHint (*)(const RecoveryHintContext& context,
                                             std::span<const NextCallForm> calls);

struct RecoveryHintRow {
  std::vector<std::string_view> codes;
  // A fixed row: its text, and its call when `calls` holds one.
  std::string hint;
  // A row whose advice depends on the result instead.
  RecoveryHintBuilder build = nullptr;
  std::vector<NextCallForm> calls;
};

// Stops the process with a message naming the fault when the rows break
// the table's rules (above); returns them otherwise.
std::vector<RecoveryHintRow> checked_recovery_hint_rows(std::vector<RecoveryHintRow> rows);

// The table, in lookup order.
std::span<const RecoveryHintRow> recovery_hint_table();

// The first row listing `code` (byte for byte), or null.
const RecoveryHintRow* find_recovery_hint_row(std::string_view code);

// The advice of `row` for `context`.
RecoveryHint recovery_hint_of(const RecoveryHintRow& row, const RecoveryHintContext& context);

// Texts shared by many hints.
inline constexpr std::string_view kAllowancePhrase = "only if the user allows the window to come forward";
// "Retry with delivery_mode:"foreground" " and the allowance phrase.
const std::string& foreground_retry_sentence();

// `text` with each "{}" replaced by the next of `values`, in one pass: a
// value that itself holds "{}" is not read again. Missing values leave the
// "{}" in place.
std::string fill_template(std::string_view text, std::span<const std::string_view> values);

}  // namespace zor::driver::core::hints
