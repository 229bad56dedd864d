#pragma once

// Reading one window's accessibility tree into its rows: an indented text
// for agents, one record per row (holding the element for later actions),
// and whether the read covered everything it was asked to.
//
// UI Automation reads fetch the window's whole control-view subtree in one
// cache build (one cross-process request carrying every property and
// pattern the rows need) and then read only that cached copy. Windows with
// the no-activate, layered and tool-window styles all set, and windows whose
// class starts with "SAL", are read through MSAA instead, into the same
// records and text.
//
// A walk runs synchronously on the calling thread and may block as long as
// the application takes to answer its cache build; callers run it on a
// thread of their own that they can abandon. The caller's `WalkBudget`
// bounds the elements visited (its clock starts at the first element, so
// the cache build is not charged to it) and collects the walk's statistics.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/core/query/element_query.h"
#include "driver/platform-windows/uia/element_record.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::uia {

// The least raw depth each walk goes to, whatever `max_depth` says.
inline constexpr std::uint64_t kUiaRawDepthFloor = 25;
inline constexpr std::uint64_t kMsaaRawDepthFloor = 24;
// Cache builds of a window's element: attempts, and the pause after a failed
// one (on the platform's clock).
inline constexpr int kCacheBuildAttempts = 3;
inline constexpr std::chrono::milliseconds kCacheBuildRetryPause{40};

struct UiaTreeWalk {
  // The rows' lines or, with a query, the rows that mention it under their
  // ancestors; on a failure, one error line and nothing else.
  std::string tree_text;
  // The rows in walk order (pre-order, children in the tree's order).
  std::vector<UiaElementRecord> elements;
  // Every element asked for was read: false when one was skipped by a bound
  // or the budget, a child could not be read, part of the cache request
  // could not be set up, no row has an index, or the walk failed. Always
  // false for an MSAA read.
  bool elements_complete = false;
};

// Reads the window's tree. `query` (absent: none) narrows the text to the
// rows mentioning one of its terms; with the budget in query mode the
// element cap then counts those rows instead of the elements visited.
// `max_depth` bounds the depth counted without structural elements; the raw
// depth is bounded by the larger of it and 25. Never fails: a failure comes
// back as the error line in `tree_text`.
UiaTreeWalk walk_window_accessibility_tree(platform::Platform& platform, platform::WindowId hwnd,
                                           std::optional<std::string_view> query, std::uint64_t max_depth,
                                           core::query::WalkBudget& budget);

// The MSAA read of the window's client object (reached from the call above).
UiaTreeWalk walk_window_msaa_tree(platform::Platform& platform, platform::WindowId hwnd,
                                  std::optional<std::string_view> query, std::uint64_t max_depth,
                                  core::query::WalkBudget& budget);

// The window's process; absent unless the desktop answers a non-zero thread
// and a non-zero process.
std::optional<platform::ProcessId> window_owner_pid(platform::Platform& platform, platform::WindowId hwnd);

}  // namespace zor::driver::platform_windows::uia
