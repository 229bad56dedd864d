#include "driver/platform-windows/win32/window_records.h"

#include <mutex>

#include "platform/text.h"

namespace zor::driver::platform_windows::win32 {
namespace {

using platform::WindowId;

// The window text read the way both listings read it: the length first, then
// a buffer of that length and its terminator; cut at the first NUL. Absent
// when the length is 0 or the text is blank.
std::optional<std::string> read_title(platform::Windows& windows, WindowId hwnd) {
  const auto length = windows.text_length(hwnd);
  if (!length || *length == 0) {
    return std::nullopt;
  }
  const auto text = windows.text(hwnd, *length + 1);
  if (!text) {
    return std::nullopt;
  }
  std::string title = platform::utf16_to_utf8(platform::cut_at_nul(*text));
  if (platform::is_blank(title)) {
    return std::nullopt;
  }
  return title;
}

// The record of a window whose title, process and minimised state were read;
// the bounds are read now.
Win32WindowRecord make_record(platform::Platform& platform, WindowId hwnd, std::string title, std::uint32_t pid,
                              bool minimized) {
  return {std::move(title), hwnd, pid, window_frame_rect(platform, hwnd), !minimized, minimized};
}

struct CollectState {
  std::mutex mutex;
  std::vector<Win32WindowRecord> records;
};

bool collect_window_record(platform::Platform& platform, WindowId hwnd, CollectState& state) {
  platform::Windows& windows = platform.windows();
  if (!windows.is_visible(hwnd)) {
    return true;
  }
  const bool minimized = windows.is_minimized(hwnd);
  // A pid that cannot be read stays 0; the window is still listed.
  std::uint32_t pid = 0;
  if (const auto owner = windows.thread_process(hwnd)) {
    pid = owner->process;
  }
  auto title = read_title(windows, hwnd);
  if (!title) {
    return true;
  }
  Win32WindowRecord record = make_record(platform, hwnd, std::move(*title), pid, minimized);
  std::lock_guard lock(state.mutex);
  state.records.push_back(std::move(record));
  return true;
}

}  // namespace

std::vector<Win32WindowRecord> enum_top_level_window_records(platform::Platform& platform) {
  CollectState state;
  // A failed enumeration is not an error here: what was collected stands.
  (void)platform.windows().enum_top_level(
      [&](WindowId hwnd) { return collect_window_record(platform, hwnd, state); });
  std::lock_guard lock(state.mutex);
  return std::move(state.records);
}

std::vector<Win32WindowRecord> process_top_level_windows(platform::Platform& platform, std::uint32_t pid) {
  std::vector<Win32WindowRecord> records = enum_top_level_window_records(platform);
  std::erase_if(records, [pid](const Win32WindowRecord& record) { return record.pid != pid; });
  return records;
}

std::optional<Win32WindowRecord> read_window_identity(platform::Platform& platform, WindowId hwnd) {
  platform::Windows& windows = platform.windows();
  if (!hwnd || !windows.is_window(hwnd)) {
    return std::nullopt;
  }
  const auto owner = windows.thread_process(hwnd);
  if (!owner || owner->thread == 0 || owner->process == 0) {
    return std::nullopt;
  }
  if (!windows.is_visible(hwnd)) {
    return std::nullopt;
  }
  auto title = read_title(windows, hwnd);
  if (!title) {
    return std::nullopt;
  }
  const bool minimized = windows.is_minimized(hwnd);
  return make_record(platform, hwnd, std::move(*title), owner->process, minimized);
}

WindowBounds window_frame_rect(platform::Platform& platform, WindowId hwnd) {
  platform::Rect rect;
  if (auto frame = platform.windows().frame_bounds(hwnd)) {
    rect = *frame;
  } else if (auto window = platform.windows().window_rect(hwnd)) {
    rect = *window;
  }
  const auto wrap = [](std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
  };
  return WindowBounds{rect.left, rect.top, wrap(rect.right, rect.left), wrap(rect.bottom, rect.top)};
}

}  // namespace zor::driver::platform_windows::win32
