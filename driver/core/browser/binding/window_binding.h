#pragma once

// Which DevTools page target a native browser window shows: pure decisions
// over the platform's proof of the window (title, bounds) and the browser's
// page targets with their windows. Geometry proves a pair within 8 units on
// each of left, top, width and height; a page title proves nothing alone
// (heuristic); stacked windows of equal bounds are told apart by title, and
// failing that by a forced one-to-one matching between the process's native
// windows and the browser's windows. Nothing here talks to the browser.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.h"
#include "driver/core/browser/engine/targets.h"
#include "driver/core/browser/platform_adapter.h"
#include "driver/core/browser/store.h"

namespace zor::driver::core::browser {

// The most native windows the matching proof takes (rows and columns).
inline constexpr std::size_t kMaxMatchedWindows = 32;

struct BindingBound {
  PageTargetWindow candidate;  // its window id may be absent
  bool heuristic = false;
};
struct BindingAmbiguous {
  std::size_t candidate_count = 0;
};
struct BindingNone {};
using BindingOutcome = std::variant<BindingBound, BindingAmbiguous, BindingNone>;

// A non-empty page title contained in the native title (case-sensitive).
bool page_title_matches(std::string_view native_title, std::string_view page_title);

// The first correlation: geometry candidates (one with a window id: exact;
// several: the one whose title matches, else ambiguous with their count);
// without known native bounds or any geometry candidate, the title alone
// (one: heuristic; several: ambiguous; none: none).
BindingOutcome correlate_native_window(const NativeWindowProof& native, const std::vector<PageTargetWindow>& targets);

// The first correlation, then, when it is ambiguous, the matching proof over
// `process_windows` (1 to 32 native windows of the process, bounds known):
// a requested window forced onto one browser window binds it exactly; every
// unmet condition keeps the first outcome.
BindingOutcome resolve_browser_binding(const NativeWindowProof& native, const std::vector<PageTargetWindow>& targets,
                                       const std::vector<NativeWindowProof>& process_windows);

// The steps of the proof, exposed for their tests. Rows are native windows,
// columns browser windows; `compatible[i]` lists row i's columns in order.
std::optional<std::size_t> find_native_window_index(const NativeWindowProof& native,
                                                    const std::vector<NativeWindowProof>& process_windows);
// A matching giving each row its column, or none when some row stays
// unmatched. `forbidden`: one (row, column) pair left out.
std::optional<std::vector<std::size_t>> perfect_window_matching(
    const std::vector<std::vector<std::size_t>>& compatible, std::size_t columns,
    std::optional<std::pair<std::size_t, std::size_t>> forbidden = std::nullopt);

// The target the native window most likely shows among the bound window's
// targets (the one whose title matches, when exactly one does), or, for a
// binding without a window, the one windowless target when there is one.
std::optional<std::string> pick_active_tab_target(std::string_view native_title,
                                                  const std::vector<PageTargetWindow>& targets,
                                                  std::optional<std::int64_t> window_id);

// {"tab_id","title","url","active"}; "active" true, false or null.
Json tab_entry_json(const BrowserTabRecord& tab);

}  // namespace zor::driver::core::browser
