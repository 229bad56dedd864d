#pragma once

// What a step does once when its action was refused because its element
// token no longer fits the window: a click on an item of the application's
// menu bar (or of a menu opened from it) is sent again as `invoke_menu`
// with the menu path; otherwise the element with the same role and label is
// looked up fresh in the same window and, found under the same label, acted
// on again with its new token.
//
// Both read the token's row back from the process's recent window reads
// (`window_state::WindowReadStore`): its lock is held only to prune and to
// copy a record out, never during a lookup or a call.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/steps/locate/locate.h"
#include "driver/core/window_state/read_store.h"

namespace zor::driver::core::steps {

// An element token's parts: "<snapshot_id>:<row>", split at its first ":";
// the row is an unsigned decimal number of 64 bits at most, a leading "+"
// allowed.
struct ElementTokenParts {
  std::string snapshot_id;
  std::uint64_t row = 0;
  bool operator==(const ElementTokenParts&) const = default;
};
std::optional<ElementTokenParts> split_element_token(std::string_view token);

// Whether a refusal says the element target is stale or outside the
// window: the structured "code" (or, without one, "/refusal/code") is
// "stale_element_token" or "element_outside_target_window"; otherwise the
// result's first line names one of them ("element_token is stale",
// "-25202" included).
bool is_stale_target_refusal(const contract::ToolResult& result);

// A row of a recent read: its line (trimmed), and the pid and window_id of
// the window the read listed.
struct SnapshotRow {
  std::string line;
  std::uint64_t pid = 0;
  std::uint64_t window_id = 0;
  bool operator==(const SnapshotRow&) const = default;
};

// Drops the expired reads, then takes the oldest read with the snapshot id
// and, in its listing, the first line that (trimmed) begins "- [{row}] ".
std::optional<SnapshotRow> lookup_snapshot_row(window_state::WindowReadStore& store, std::string_view snapshot_id,
                                               std::uint64_t row);

// A listing line's role and label: "- [n] role (label)" (nested
// parentheses counted) or "- [n] role \"label\""; none for any other form
// or a label that is blank. The label comes back trimmed.
struct ListingRow {
  std::string role;
  std::string label;
  bool operator==(const ListingRow&) const = default;
};
std::optional<ListingRow> parse_listing_row(std::string_view line);

// A call that replaces the refused one, and the note that says why.
struct ReplacementCall {
  std::string tool;
  Json arguments;
  std::string note;
};

// For a refused click on a stale token whose row is a menu-bar item or an
// item of a menu under one: `invoke_menu` with {"pid", "window_id", "path",
// "session"} (the step's integer pid and window_id over the read's; the
// session when the step has one), the path from the menu-bar item down.
// Role names compare exactly as the listing writes them ("AXMenuBar",
// "AXMenuBarItem", "AXMenu", "AXMenuItem").
std::optional<ReplacementCall> menu_bar_reroute(window_state::WindowReadStore& store, const Json& arguments,
                                                const contract::ToolResult& result);

// For a refused action on a stale token: the row's role and label looked up
// fresh (1.5 s at most) in the window of the step's pid and window_id, else
// of the read; found once under the same label (trimmed, letter case
// kept) with a token of its own, the step's arguments with that token and
// without "element_index", for `tool` again. None otherwise: the first
// refusal stands.
std::optional<ReplacementCall> refind_stale_target(const locate::LocateCallContext& call, locate::BatchContext& batch,
                                                   window_state::WindowReadStore& store, std::string_view tool,
                                                   const Json& arguments, const contract::ToolResult& result);

}  // namespace zor::driver::core::steps
