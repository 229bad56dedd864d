#include "driver/platform-windows/win32/process_table.h"

#include <unordered_set>

#include "platform/text.h"

namespace zor::driver::platform_windows::win32 {

std::vector<ProcessTableEntry> snapshot_process_table(platform::Platform& platform) {
  std::vector<ProcessTableEntry> table;
  auto snapshot = platform.processes().process_snapshot();
  if (!snapshot) {
    return table;
  }
  table.reserve(snapshot->size());
  for (const auto& entry : *snapshot) {
    table.push_back({platform::utf16_to_utf8(platform::cut_at_nul(entry.exe_file)), entry.pid, entry.parent_pid});
  }
  return table;
}

std::vector<std::uint32_t> collect_process_tree(std::uint32_t root, std::span<const ProcessTableEntry> processes) {
  std::vector<std::uint32_t> found{root};
  std::unordered_set<std::uint32_t> seen{root};
  std::vector<std::uint32_t> stack{root};
  while (!stack.empty()) {
    const std::uint32_t parent = stack.back();
    stack.pop_back();
    for (const auto& process : processes) {
      if (process.parent_pid == parent && seen.insert(process.pid).second) {
        found.push_back(process.pid);
        stack.push_back(process.pid);
      }
    }
  }
  return found;
}

}  // namespace zor::driver::platform_windows::win32
