#include "driver/core/window_state/since_status.h"

namespace zor::driver::core::window_state {

std::string_view since_status_name(SinceStatus status) {
  switch (status) {
    case SinceStatus::no_baseline: return "no_baseline";
    case SinceStatus::no_snapshot: return "no_snapshot";
    case SinceStatus::unknown_snapshot: return "unknown_snapshot";
    case SinceStatus::other_window: return "other_window";
    case SinceStatus::view_changed: return "view_changed";
    case SinceStatus::diff_too_large: return "diff_too_large";
    case SinceStatus::too_much_changed: return "too_much_changed";
  }
  return "unknown_snapshot";
}

std::string_view since_status_reason(SinceStatus status) {
  switch (status) {
    case SinceStatus::no_baseline:
      return "no earlier read of this window with the same query, max_elements and max_depth";
    case SinceStatus::no_snapshot: return "this read produced no snapshot to compare against";
    case SinceStatus::unknown_snapshot: return "unknown or expired snapshot_id";
    case SinceStatus::other_window: return "that snapshot belongs to a different window";
    case SinceStatus::view_changed: return "query, max_elements or max_depth differ from that snapshot's read";
    case SinceStatus::diff_too_large: return "the trees are too large to compare";
    case SinceStatus::too_much_changed: return "most of the tree changed";
  }
  return "unknown or expired snapshot_id";
}

}  // namespace zor::driver::core::window_state
