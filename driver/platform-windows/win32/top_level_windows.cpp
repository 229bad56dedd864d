#include "driver/platform-windows/win32/top_level_windows.h"

#include <unordered_set>

namespace zor::driver::platform_windows::win32 {
namespace {

// Every top-level window in z-order, topmost first, as FindWindowExW walks
// it; the call that ends the walk (a null answer) leaves an error nobody
// reads. The walk stops at the first window seen twice, so a z-order that
// changes under it cannot keep it going.
std::vector<platform::WindowId> sweep_z_order(platform::Windows& windows) {
  std::vector<platform::WindowId> swept;
  std::unordered_set<std::uint64_t> seen;
  platform::WindowId previous;
  for (;;) {
    const platform::WindowId next = windows.find_window_ex(platform::WindowId{}, previous, std::nullopt, std::nullopt);
    if (!next || !seen.insert(next.value).second) break;
    swept.push_back(next);
    previous = next;
  }
  return swept;
}

// A window only the sweep found joins the list when it is not minimised, the
// compositor says it shows it, and it reads as a visible, titled window of
// a known process.
std::optional<Win32WindowRecord> swept_window_record(platform::Platform& platform, platform::WindowId hwnd) {
  platform::Windows& windows = platform.windows();
  if (windows.is_minimized(hwnd)) return std::nullopt;
  const auto cloaked = windows.cloaked(hwnd);
  if (!cloaked || *cloaked != 0) return std::nullopt;
  return read_window_identity(platform, hwnd);
}

}  // namespace

std::vector<Win32WindowRecord> collect_top_level_windows(platform::Platform& platform,
                                                         std::optional<std::uint32_t> pid) {
  std::vector<Win32WindowRecord> records = enum_top_level_window_records(platform);
  std::unordered_set<std::uint64_t> listed;
  listed.reserve(records.size());
  for (const auto& record : records) listed.insert(record.hwnd.value);
  for (const platform::WindowId hwnd : sweep_z_order(platform.windows())) {
    if (listed.contains(hwnd.value)) continue;
    if (auto record = swept_window_record(platform, hwnd)) {
      listed.insert(hwnd.value);
      records.push_back(std::move(*record));
    }
  }
  if (pid) {
    std::erase_if(records, [&](const Win32WindowRecord& record) { return record.pid != *pid; });
  }
  return records;
}

std::unordered_map<std::uint64_t, std::int64_t> desktop_stacking_positions(platform::Platform& platform) {
  std::vector<Win32WindowRecord> records = collect_top_level_windows(platform);
  const std::uint32_t own = platform.processes().current_process_id();
  std::erase_if(records, [own](const Win32WindowRecord& record) { return record.pid == own; });
  std::unordered_map<std::uint64_t, std::int64_t> positions;
  positions.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    positions.emplace(records[i].hwnd.value, static_cast<std::int64_t>(records.size() - 1 - i));
  }
  return positions;
}

}  // namespace zor::driver::platform_windows::win32
