#pragma once

// Why a `since` read fell back to a full read: the `since_status` codes
// other than "diff" and "no_change", with the one-line reasons the
// window-state text gives for them.

#include <string_view>

namespace zor::driver::core::window_state {

enum class SinceStatus {
  no_baseline,
  no_snapshot,
  unknown_snapshot,
  other_window,
  view_changed,
  diff_too_large,
  too_much_changed,
};

// The `since_status` value: "no_baseline", "no_snapshot", ...
std::string_view since_status_name(SinceStatus status);

// The reason written into the "full read follows" line.
std::string_view since_status_reason(SinceStatus status);

}  // namespace zor::driver::core::window_state
