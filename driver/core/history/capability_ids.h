#pragma once

// The capability identifiers of each tool: dotted lower-case names of what a
// tool can do ("input.pointer.click", "screen.capture.window"). The history
// names the capability of every action record after the first of them, and
// the published tool list shows them all.
//
// A process-wide table of registered lists is consulted first, then the
// tool's record (`history_capability_ids`). The records are constant data;
// the registered table is
// guarded by a reader-writer lock held for one lookup or one update.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zor::driver::core::history {

// The identifiers of `tool`, in order: its registered list when it has one
// (returned unchanged, even when empty), else its row of the built-in table,
// else none. Names compare byte for byte; aliases are not resolved.
std::vector<std::string> tool_capability_ids(std::string_view tool);

// Registers (or replaces) the list of `tool`. Later lookups of the name
// answer it in place of the built-in row.
void register_tool_capability_ids(std::string tool, std::vector<std::string> ids);

// The record's list of `tool`; empty for a name without a record.
std::span<const std::string_view> builtin_tool_capability_ids(std::string_view tool);

}  // namespace zor::driver::core::history
