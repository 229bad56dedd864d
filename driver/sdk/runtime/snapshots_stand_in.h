#pragma once

// STAND-IN until the snapshot store keeps entries per runtime:
// `drop_runtime_snapshots`, the store's removal of a runtime's entry, called
// by the runtime's teardown. Replaced by the snapshot store's own removal
// (`driver/core/snapshot/`). Today a runtime's snapshot store belongs to its
// driver state and leaves the process-wide store registry when that state
// goes, so there is nothing under the runtime's identity to remove; the
// stand-in does nothing and reports nothing.

#include <string_view>

namespace zor::driver::sdk::runtime {

void drop_runtime_snapshots(std::string_view identity);

}  // namespace zor::driver::sdk::runtime
