#include "driver/platform-windows/tools/window_state/tree_walk_job.h"

#include <string_view>
#include <utility>

#include "platform/text.h"

namespace zor::driver::platform_windows::tools::window_state {

core::query::WalkBudget tree_walk_budget(const Clock& clock, const TreeWalkRequest& request) {
  const bool query_mode = request.query.has_value() && !platform::is_blank(*request.query);
  return core::query::WalkBudget(clock, query_mode, request.max_elements,
                                 core::window_state::walk_time_limit(request.timeout_ms));
}

namespace {

// Hands `take` one payload per record with an element index, in record
// order, and releases the element references of the others.
template <class Take>
void take_indexed_elements(std::vector<uia::UiaElementRecord>& records, Take&& take) {
  for (uia::UiaElementRecord& record : records) {
    if (!record.element_index) {
      record.element = uia::ElementHandle{};
      continue;
    }
    core::snapshot::SnapshotRowPayload payload;
    payload.element = std::exchange(record.element, uia::ElementHandle{});
    payload.bounds = record.bounds;
    payload.msaa_role = record.msaa_role;
    payload.in_web_content = record.in_web_content;
    take(std::move(payload));
  }
}

}  // namespace

std::vector<core::snapshot::SnapshotRowPayload> element_handles_from_rows(
    std::vector<uia::UiaElementRecord>& records) {
  std::vector<core::snapshot::SnapshotRowPayload> payloads;
  take_indexed_elements(records, [&](core::snapshot::SnapshotRowPayload payload) { payloads.push_back(std::move(payload)); });
  return payloads;
}

TreeWalkOutcome walk_window_tree_job(platform::Platform& platform, const TreeWalkRequest& request) {
  Clock& clock = platform.clock();
  core::query::WalkBudget budget = tree_walk_budget(clock, request);
  const bool has_window = request.window.value != 0;
  const bool minimized_before = has_window && platform.windows().is_minimized(request.window);

  TreeWalkOutcome outcome;
  const std::optional<std::string_view> query =
      request.query ? std::optional<std::string_view>(*request.query) : std::nullopt;
  outcome.walk = uia::walk_window_accessibility_tree(platform, request.window, query, request.max_depth, budget);

  const bool minimized =
      minimized_before || (has_window && platform.windows().is_minimized(request.window));
  // Each payload goes straight into its row: no list of payloads in between.
  std::size_t indexed = 0;
  for (const uia::UiaElementRecord& record : outcome.walk.elements) {
    indexed += record.element_index.has_value() ? 1 : 0;
  }
  outcome.rows.reserve(indexed);
  take_indexed_elements(outcome.walk.elements, [&](core::snapshot::SnapshotRowPayload payload) {
    payload.read_while_minimized = minimized;
    outcome.rows.emplace_back(std::move(payload));
  });
  outcome.truncation = core::window_state::walk_truncation(budget, request.timeout_ms, clock.now());
  return outcome;
}

}  // namespace zor::driver::platform_windows::tools::window_state
