#pragma once

// The running processes as the desktop's process snapshot lists them, and
// the walk from one process to every process it started, directly or
// further down.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zor::driver::platform_windows::win32 {

// One running process: its executable file name with its extension (as the
// snapshot reports it, decoded up to the first NUL, unpaired surrogates as
// U+FFFD), its id and its parent's id.
struct ProcessTableEntry {
  std::string name;
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 0;

  friend bool operator==(const ProcessTableEntry&, const ProcessTableEntry&) = default;
};

// Every process of one snapshot, in snapshot order; empty when the snapshot
// cannot be taken or has no first entry.
std::vector<ProcessTableEntry> snapshot_process_table(platform::Platform& platform);

// `root` first, then every process whose chain of parent ids leads to it,
// each id once: found by taking the most recently found id off a stack and
// adding, in list order, the processes whose parent it is. `root` is
// answered even when the list does not hold it; parent cycles and processes
// that name themselves as their parent end the walk normally.
std::vector<std::uint32_t> collect_process_tree(std::uint32_t root, std::span<const ProcessTableEntry> processes);

}  // namespace zor::driver::platform_windows::win32
