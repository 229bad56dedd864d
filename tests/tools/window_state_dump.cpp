// Writes composed window-state results for the schema peers, in the shape
// the action-result checks read:
// {"schemas": {"get_window_state": <published output schema>},
//  "results": [{"label", "tool", "structured", "valid"}, ...]}
// Every composition (each representation, diffs, fallbacks, truncation,
// full and quiet reads) is expected valid; one broken result is expected
// invalid, so a peer that accepts everything fails.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/contract/catalog.h"
#include "driver/contract/windows/window_state.h"
#include "driver/core/window_state/compose.h"
#include "driver/core/window_state/read_store.h"
#include "driver/core/window_state/revision_tracker.h"
#include "driver/core/window_state/truncation.h"

namespace {

using namespace zor::driver::core::window_state;
using zor::Json;

Json dump_element(std::uint64_t index, const char* role) {
  return Json{{"element_index", index}, {"role", role}, {"depth", index == 0 ? 0 : 1}};
}

Json dump_result(const std::string& tree, const std::string& snapshot_id, std::size_t rows, bool truncated) {
  Json result = Json::object();
  result["pid"] = 42;
  result["window_id"] = 7;
  result["snapshot_id"] = snapshot_id;
  result["tree_markdown"] = tree;
  result["element_count"] = rows;
  Json elements = Json::array();
  for (std::size_t i = 0; i < rows; ++i) {
    elements.push_back(dump_element(i, i == 0 ? "Window" : "Button"));
  }
  result["elements"] = std::move(elements);
  result["returned_element_count"] = rows;
  result["observations"] = Json::array();
  result["observations_truncated"] = false;
  format_tree_truncation(WalkTruncation{.timeout_ms = 1000,
                                        .nodes_visited = rows,
                                        .nodes_pending = truncated ? 12u : 0u,
                                        .walk_elapsed_ms = 5,
                                        .reason = truncated ? std::optional(TruncationReason::node_budget)
                                                            : std::nullopt},
                         result);
  result["degraded"] = truncated;
  result["_note"] = "note";
  result["frame_note"] = "frame";
  result["background_input"] = true;
  return result;
}

}  // namespace

int main() {
  zor::ManualClock clock;
  TreeRevisionTracker tracker(clock);
  WindowReadStore reads(clock);
  const WindowStateStores stores{tracker, reads, clock};
  const std::string tree_a = "- [0] Window \"Main\"\n  - [1] Button \"OK\"\n  - [2] Button \"Cancel\"";
  const std::string tree_b = tree_a + "\n  - [3] Button \"Apply\"";
  const ReadScope scope{.max_depth = 25, .query = std::nullopt, .max_elements = 250};

  Json results = Json::array();
  int serial = 0;
  const auto add = [&](const std::string& label, WindowStateRequestFlags flags, const std::string& tree,
                       std::size_t rows, bool truncated, ReadScope read_scope) {
    char id[16];
    std::snprintf(id, sizeof id, "s%08x", ++serial);
    Json structured = dump_result(tree, id, rows, truncated);
    std::vector<zor::driver::contract::ContentItem> content{
        zor::driver::contract::TextContent{"window_id=7 pid=42 elements=" + std::to_string(rows) + "\n" + tree,
                                           std::nullopt}};
    flags.include_accessibility_tree = true;
    compose_window_state_output(flags, WindowReadContext{std::move(read_scope), {42, 7}}, content, structured,
                                stores);
    if (!zor::driver::contract::windows::validate_get_window_state_output(structured)) {
      std::fprintf(stderr, "%s: refused by the contract's validator\n", label.c_str());
      std::exit(1);
    }
    results.push_back(
        Json{{"label", label}, {"tool", "get_window_state"}, {"structured", std::move(structured)}, {"valid", true}});
  };
  ReadScope queried = scope;
  queried.query = "absent";
  add("markdown", {}, tree_a, 3, false, scope);
  add("elements", {.tree_format = TreeFormat::elements}, tree_a, 3, false, scope);
  add("both", {.tree_format = TreeFormat::both}, tree_a, 3, false, scope);
  add("diff elements", {.since = "latest", .tree_format = TreeFormat::elements}, tree_b, 4, false, scope);
  add("no_change both", {.since = "latest", .tree_format = TreeFormat::both}, tree_b, 4, false, scope);
  add("diff markdown truncated", {.since = "s00000001"}, tree_b, 4, true, scope);
  add("unknown snapshot", {.since = "s0000ffff"}, tree_a, 3, false, scope);
  add("no baseline, query notice", {.since = "latest"}, tree_a, 3, false, queried);
  add("truncated verbose", {.verbose = true}, tree_a, 3, true, scope);
  add("full output", {.since = "latest", .full_output = true}, tree_a, 3, true, scope);

  Json broken = dump_result(tree_a, "s000000ff", 3, false);
  broken["since_status"] = 3;
  results.push_back(Json{{"label", "since_status of another type"},
                         {"tool", "get_window_state"},
                         {"structured", std::move(broken)},
                         {"valid", false}});

  auto schema = zor::driver::contract::tool_output_schema("get_window_state");
  if (!schema) {
    std::fprintf(stderr, "no output schema for get_window_state\n");
    return 1;
  }
  const Json dump{{"schemas", Json{{"get_window_state", std::move(*schema)}}}, {"results", std::move(results)}};
  std::puts(dump.dump().c_str());
  return 0;
}
