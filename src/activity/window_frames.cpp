#include "src/activity/window_frames.h"

#include <charconv>

#include "platform/dpi.h"
#include "platform/processes.h"
#include "platform/windows.h"

namespace zor::app::activity {

namespace pf = ::zor::platform;

std::optional<std::int64_t> read_handle_text(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars reads the sign itself; it refuses "+" and range overflow.
  const std::string_view number = negative ? text : digits;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc{} || end != number.data() + number.size()) return std::nullopt;
  return value;
}

std::optional<pf::Rect> visible_window_frame(pf::Windows& windows, pf::WindowId window) {
  if (!windows.is_window(window)) return std::nullopt;
  if (windows.is_minimized(window)) return std::nullopt;
  if (!windows.is_visible(window)) return std::nullopt;
  if (windows.cloaked(window).value_or(0) != 0) return std::nullopt;
  std::optional<pf::Rect> rect;
  if (auto bounds = windows.frame_bounds(window)) {
    rect = *bounds;
  } else if (auto plain = windows.window_rect(window)) {
    rect = *plain;
  } else {
    return std::nullopt;
  }
  if (!(rect->right > rect->left && rect->bottom > rect->top)) return std::nullopt;
  return rect;
}

namespace {

WindowFrame frame_of(const pf::Rect& rect, double scale) {
  // The edges' differences in 64 bits: extreme edges do not overflow.
  const auto w = static_cast<std::int64_t>(rect.right) - rect.left;
  const auto h = static_cast<std::int64_t>(rect.bottom) - rect.top;
  return {static_cast<double>(rect.left), static_cast<double>(rect.top), static_cast<double>(w),
          static_cast<double>(h), scale};
}

pf::WindowId window_of(std::int64_t handle) { return pf::WindowId{static_cast<std::uint64_t>(handle)}; }

}  // namespace

std::optional<WindowFrame> read_target_window_frame(pf::Platform& platform, std::string_view handle_text) {
  const auto handle = read_handle_text(handle_text);
  if (!handle) return std::nullopt;
  const pf::WindowId window = window_of(*handle);
  const auto rect = visible_window_frame(platform.windows(), window);
  if (!rect) return std::nullopt;
  const std::uint32_t dpi = platform.dpi().dpi_for_window(window);
  return frame_of(*rect, dpi == 0 ? 1.0 : static_cast<double>(dpi) / 96.0);
}

std::vector<WindowFrame> covering_window_frames(pf::Platform& platform, std::string_view handle_text) {
  std::vector<WindowFrame> frames;
  const auto handle = read_handle_text(handle_text);
  if (!handle) return frames;
  pf::Windows& windows = platform.windows();
  const pf::ProcessId self = platform.processes().current_process_id();
  pf::WindowId current = windows.z_order_sibling(window_of(*handle), pf::ZOrderStep::previous);
  for (std::size_t examined = 0; current && examined < kCoveringWalkLimit; ++examined) {
    // An owner that cannot be read stays 0: such a window is not ours.
    const pf::ProcessId owner = windows.thread_process(current).value_or(pf::ThreadProcess{}).process;
    if (owner != self) {
      if (const auto rect = visible_window_frame(windows, current)) frames.push_back(frame_of(*rect, 1.0));
    }
    current = windows.z_order_sibling(current, pf::ZOrderStep::previous);
  }
  return frames;
}

}  // namespace zor::app::activity
