#pragma once

// What a window-state read looked at: the window, and the view of its tree
// the read asked for. Revisions and `since` baselines are only compared
// between reads of the same window with equal scopes.

#include <cstdint>
#include <optional>
#include <string>

namespace zor::driver::core::window_state {

// The view of a tree a read asked for. Two scopes are equal when their
// queries are both absent or both present and equal byte for byte, their
// `max_elements` are equal, and their `max_depth` are both absent or both
// present and equal.
struct ReadScope {
  std::optional<std::uint64_t> max_depth;
  std::optional<std::string> query;
  std::uint64_t max_elements = 0;

  friend bool operator==(const ReadScope&, const ReadScope&) = default;
};

// A window as reads name it: the owning process (the 32-bit pid, widened)
// and the window id.
struct WindowIdentity {
  std::uint64_t pid = 0;
  std::uint64_t window_id = 0;

  friend bool operator==(const WindowIdentity&, const WindowIdentity&) = default;
};

}  // namespace zor::driver::core::window_state
