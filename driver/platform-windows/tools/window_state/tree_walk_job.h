#pragma once

// The accessibility side of one window read: the walk of the window's tree
// within the read's element, depth and time budget, the rows the read
// records as its snapshot, and the walk's truncation report.
//
// The job runs synchronously on the calling thread and may block as long as
// the application takes to answer (see uia/tree_walk.h); callers run it as
// a blocking job they can abandon, on a thread that has entered COM. It
// never fails: a failed walk comes back as its one error line with no rows.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "driver/core/query/element_query.h"
#include "driver/core/snapshot/snapshot_row.h"
#include "driver/core/window_state/truncation.h"
#include "driver/platform-windows/uia/tree_walk.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::tools::window_state {

struct TreeWalkRequest {
  std::optional<std::string> query;
  std::uint64_t timeout_ms = 0;
  std::uint64_t max_elements = 0;
  platform::WindowId window;
  std::uint64_t max_depth = 0;
};

struct TreeWalkOutcome {
  // The tree text, the walked records and whether the walk is complete.
  // The records keep their texts; their element references have moved into
  // `rows` (indexed records) or were released (the others).
  uia::UiaTreeWalk walk;
  // One row per indexed record, in index order (the walk numbers indexed
  // rows densely from 0), each marked read-while-minimised when the window
  // was minimised before or after the walk.
  std::vector<core::snapshot::SnapshotRow> rows;
  core::window_state::WalkTruncation truncation;
};

// The budget a read's walk runs under: the request's element cap, a time
// limit of `timeout_ms`, in query mode when the query holds a character
// other than white space; nothing counted yet, the clock not started.
core::query::WalkBudget tree_walk_budget(const Clock& clock, const TreeWalkRequest& request);

// One payload per record with an element index, in record order: the
// record's element (moved out), its bounds and its MSAA role, not marked
// minimised. The element references of records without an index are
// released; every record keeps its texts. Empty for no records.
std::vector<core::snapshot::SnapshotRowPayload> element_handles_from_rows(
    std::vector<uia::UiaElementRecord>& records);

// Walks the request's window: asks whether it is minimised (not for the
// null window), walks it, takes the rows from the records, asks again when
// it was not minimised before, and reports the budget.
TreeWalkOutcome walk_window_tree_job(platform::Platform& platform, const TreeWalkRequest& request);

}  // namespace zor::driver::platform_windows::tools::window_state
