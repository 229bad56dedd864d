#include <string>
#include <string_view>
#include <utility>

#include "driver/core/tool/frame.h"
#include "driver/platform-windows/tools/window_state/get_window_state_tool.h"

namespace zor::driver::platform_windows::tools::window_state {
namespace {

// Fourteen paragraphs, in the order the agent needs them: what a read
// returns, its size, diff reads, the once-per-turn rule, window identity,
// queries, what every read carries, the capture-only path, coordinates, how
// properties are fetched, the walk's bounds, Chromium coverage, permissions.
constexpr std::string_view kDescription =
    "Walk a running application's UI Automation (UIA) tree once and return it as compact Markdown by default: one "
    "row per element, indented by depth, with every actionable element tagged `[N]`. The element token of row `[N]` "
    "is `<snapshot_id>:N`; pass it as `element_token` to the element actions.\n\n"
    "`tree_format:\"elements\"` returns the structured `elements` array instead (per-element element_token, role, "
    "label, value, frame, parent_index, actions) and `tree_format:\"both\"` returns both. `Edit` elements carry "
    "`is_password`; the Markdown row marks a password field with `password`.\n\n"
    "A read is bounded by default (`max_elements` 250, or the saved `get_window_state.max_elements` from "
    "`set_config`; `get_config` shows it). A tree cut at the bound says so in a truncation line and with "
    "`truncated: true`. `_note` is omitted unless `verbose:true`. `full_output:true` restores the previous full "
    "response: both representations, all metadata, and the platform's walk limits (\u22645 000 elements, depth "
    "\u226425).\n\n"
    "Re-read with `since` (a snapshot_id from an earlier read of the same window, or \"latest\") to get only what "
    "changed: `+` added, `~` changed and `-` removed rows, `no change since \u2026` when nothing did, and "
    "`reindexed:` lines when rows kept their content but moved to new indices. Every read gets a new snapshot_id; "
    "when the earlier read cannot be compared the call falls back to a full read and `since_status` says why. The "
    "focused element is not reported on Windows yet.\n\n"
    "Invariant: call `get_window_state` once per turn per (pid, window_id) before any element action against that "
    "window. A read replaces the session's previous snapshot of the same window; the replaced ids are listed in "
    "`invalidated_snapshot_ids` and their element tokens are stale. A screenshot-only read "
    "(`include_accessibility_tree:false`) keeps the current snapshot's rows and tokens valid, and "
    "`display_only:true` also leaves its pixel frame alone.\n\n"
    "The tree, the screenshot and the window bounds all come from the same `window_id`: the driver never picks a "
    "window implicitly. `window_id` MUST belong to `pid`; the call returns `isError: true` otherwise. The driver "
    "does not auto-fall-back to a different window.\n\n"
    "`query` projects the Markdown and the structured elements to the rows that match it plus their ancestors, with "
    "their original indices, and answers with a `0 of N elements match` line when none matches. Compare "
    "`total_element_count` with `returned_element_count`; `elements_complete` describes the underlying walk and is "
    "unaffected by projection.\n\n"
    "Every read returns both the tree and a screenshot of the window; which one you act on is chosen at action time "
    "by how you address the target. capture_mode is deprecated and ignored.\n\n"
    "`include_accessibility_tree:false` skips the walk and returns the screenshot with the window metadata "
    "(window_bounds, app_name, window_title). Setting both `include_accessibility_tree:false` and "
    "`include_screenshot:false` is an error: there would be nothing to return. Optional `max_image_dimension` "
    "overrides the configured screenshot long-edge limit for this call; pass 0 for native resolution. Legacy "
    "`max_dimension` remains a cap on the configured limit.\n\n"
    "Coordinates: x/y given to the pixel actions are pixels of the delivered screenshot. An element's `frame` is "
    "in screen coordinates and its `screenshot_frame` in screenshot pixels: click the centre of `screenshot_frame`, "
    "never of `frame`. `frame_scale` < 1 reports that the screenshot was downsized from the window's size.\n\n"
    "Element properties are fetched in one batch through `IUIAutomationCacheRequest`, so a read costs one round "
    "trip to the application rather than one per property.\n\n"
    "The walk is bounded by `max_elements`, `max_depth` and `timeout_ms`. `elements_complete` is false when a bound "
    "skips a node or subtree; ending exactly at a bound remains complete.\n\n"
    "Chromium-family browsers can composite a browser-owned permission bubble outside the requested window, where "
    "a window read cannot see it; their snapshots describe that limit in `capture_coverage`. When an action in such "
    "a window proves ineffective, inspect with a fresh `get_desktop_state` and act on the desktop.\n\n"
    "Windows requires no special permissions.";

constexpr std::string_view kPid = "Process ID from `list_apps`.";
constexpr std::string_view kWindowId =
    "HWND of the target window. Must belong to `pid`. Enumerate via `list_windows` or read from `launch_app`'s "
    "`windows` array.";
constexpr std::string_view kCaptureMode =
    "DEPRECATED and ignored. get_window_state always returns BOTH the element tree and a screenshot \u2014 ground on "
    "both. The modality is chosen at action time by how you address the target: an element ax action "
    "(element_token) or an element px action (x,y). Any value (including the old \"som\"/\"screenshot\" aliases) is "
    "accepted but has no effect.";
constexpr std::string_view kIncludeTree =
    "Default true \u2014 walk the UIA tree and return it (per `tree_format`) alongside the screenshot. Set false to "
    "SKIP the UIA walk entirely and return just the screenshot plus window metadata (window_bounds, app_name, "
    "window_title) \u2014 the capture-only path for a live window preview / picture-in-picture. Mirrors "
    "include_screenshot. Setting BOTH include_accessibility_tree:false AND include_screenshot:false is an error "
    "(nothing to return).";
constexpr std::string_view kIncludeScreenshot =
    "Default true \u2014 returns a grounding screenshot alongside the tree. Set false to skip the grab and return "
    "tree only (the cheap path for re-indexing before an element ax action).";
constexpr std::string_view kOutFile =
    "When set, write the PNG to this file path instead of embedding base64 in the response. The structured output "
    "will contain `screenshot_file_path` instead.";
constexpr std::string_view kQuery =
    "Optional case-insensitive substring; `a|b` matches either. Projects both tree_markdown and structured elements "
    "to matches plus ancestors while preserving original indices. Compare total_element_count with "
    "returned_element_count; elements_complete continues to describe the underlying unprojected walk. A query that "
    "matches nothing says `0 of N elements match`.";
constexpr std::string_view kMaxElements =
    "Cap on the total number of UIA nodes walked. Truncates depth-first; markdown and structured elements truncate "
    "together. Default 250, or the saved get_window_state.max_elements (5 000 with full_output:true); the response "
    "states when the tree was cut. Raise it to read further into a large window. With query it caps the rows that "
    "match instead (default 5 000): rows that do not match cost nothing, and timeout_ms bounds the search.";
constexpr std::string_view kMaxDepth =
    "Cap on the UIA-tree walk depth. Anonymous Group/Pane/Custom wrappers (no name, value, automation id, help or "
    "action, such as Electron's nested divs) do not count toward it; the raw depth stays capped at 25. Omit for the "
    "default (25, or the saved get_window_state.max_depth on a read without query or full_output). Lower for deep "
    "menu / Electron trees.";
constexpr std::string_view kMaxImageDimension =
    "Per-call long-edge limit for the returned screenshot, in pixels (aspect ratio preserved). Explicit values "
    "override configured behavior; 0 returns native resolution. Omit to preserve the configured default.";
constexpr std::string_view kMaxDimension =
    "Legacy optional cap on the returned screenshot's long edge, in pixels (aspect ratio preserved). Applied on top "
    "of the configured max_image_dimension ceiling when max_image_dimension is omitted; the tighter wins.";
constexpr std::string_view kTreeFormat =
    "Which tree representation to return. Default \"markdown\": the compact `tree_markdown` only, where a row `[N]` "
    "is addressed with element_token `<snapshot_id>:N`. \"elements\": the structured `elements` array only "
    "(per-element element_token, frame, parent_index, value), plus `observations`: display-only rows such as static "
    "text, with role, label, value and frame but no element_token, for reading and verify_state only. \"both\": the "
    "two together, as before; roughly doubles the size.";
constexpr std::string_view kSince =
    "A `snapshot_id` from an earlier get_window_state of the same window, or \"latest\" for this window's most "
    "recent read with the same query/max_elements/max_depth. Use it on every re-read after acting. Returns only what "
    "changed against that snapshot: `+` added rows, `~` changed rows, `-` removed rows (removed ids are the old "
    "snapshot's), or `no change`. Falls back to a full read when the snapshot is unknown, expired, belongs to "
    "another window, or was read with a different query/max_elements/max_depth; `since_status` says which. The "
    "response still carries a NEW snapshot_id and its element_tokens; rows not listed keep their previous [N] "
    "unless a `reindexed:` line says otherwise. Every tree read also returns the window's `ui_tree_revision`: it "
    "stays the same while reads of the same view see the same rows, and grows when they change. Pass it as "
    "`ui_tree_revision` on an action to have the action refused with `stale_revision`, before any input, when a "
    "later read saw the tree change.";
constexpr std::string_view kVerbose =
    "Default false. Set true to include the `_note` string and the full `background_input` capability report, "
    "which are omitted by default to save context.";
constexpr std::string_view kFullOutput =
    "Default false. Set true to restore the previous full response: both `elements` and `tree_markdown`, all "
    "metadata, and the platform's own walk limits unless max_elements / max_depth are passed. Does not combine with "
    "`since`.";
constexpr std::string_view kDisplayOnly =
    "Default false. With include_accessibility_tree:false, returns pixels for display without registering an action "
    "capture or replacing the agent snapshot. The image cannot ground input actions.";

Json typed(std::string_view type, std::string_view description) {
  return core::tool::described_property(type, description);
}

Json with_enum(std::string_view type, Json values, std::string_view description) {
  Json property = Json::object();
  property["type"] = type;
  property["enum"] = std::move(values);
  property["description"] = description;
  return property;
}

Json with_minimum(std::uint64_t minimum, std::string_view description) {
  Json property = Json::object();
  property["type"] = "integer";
  property["minimum"] = minimum;
  property["description"] = description;
  return property;
}

std::string timeout_description() {
  const std::string least = std::to_string(kMinWalkTimeoutMs);
  const std::string most = std::to_string(kMaxWalkTimeoutMs);
  const std::string fallback = std::to_string(kDefaultWalkTimeoutMs);
  return "Wall-clock budget in milliseconds for the accessibility-tree walk (default " + fallback + ", min " + least +
         ", max " + most +
         "). Bounds the WHOLE walk. When the budget runs out the tool returns the PARTIAL tree it has, flagged with "
         "`truncated: true`, `truncation_reason`, `nodes_visited`, `nodes_pending` and `elements_complete: false`; "
         "retry with a larger value (e.g. 5000) or narrow with `query` / `max_depth`.";
}

core::tool::ToolDefinition build_definition() {
  Json timeout = Json::object();
  timeout["type"] = "integer";
  timeout["minimum"] = kMinWalkTimeoutMs;
  timeout["maximum"] = kMaxWalkTimeoutMs;
  timeout["default"] = kDefaultWalkTimeoutMs;
  timeout["description"] = timeout_description();
  return core::tool::hand_built_definition({
      .name = "get_window_state",
      .description = kDescription,
      .required = {"pid", "window_id"},
      .properties =
          {
              {"pid", typed("integer", kPid)},
              {"window_id", typed("integer", kWindowId)},
              {"capture_mode", with_enum("string", Json::array({"ax", "vision"}), kCaptureMode)},
              {"include_accessibility_tree", typed("boolean", kIncludeTree)},
              {"include_screenshot", typed("boolean", kIncludeScreenshot)},
              {"screenshot_out_file", typed("string", kOutFile)},
              {"query", typed("string", kQuery)},
              {"max_elements", with_minimum(1, kMaxElements)},
              {"max_depth", with_minimum(1, kMaxDepth)},
              {"timeout_ms", std::move(timeout)},
              {"max_image_dimension", with_minimum(0, kMaxImageDimension)},
              {"max_dimension", with_minimum(1, kMaxDimension)},
              {"tree_format", with_enum("string", Json::array({"markdown", "elements", "both"}), kTreeFormat)},
              {"since", typed("string", kSince)},
              {"verbose", typed("boolean", kVerbose)},
              {"full_output", typed("boolean", kFullOutput)},
              {"display_only", typed("boolean", kDisplayOnly)},
          },
      .annotations = {.read_only_hint = true},
  });
}

}  // namespace

const core::tool::ToolDefinition& get_window_state_definition() {
  static const core::tool::LazyToolDefinition definition;
  return definition.get(build_definition);
}

}  // namespace zor::driver::platform_windows::tools::window_state
