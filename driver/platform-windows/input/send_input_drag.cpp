#include "driver/platform-windows/input/send_input_drag.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "driver/platform-windows/input/foreground.h"
#include "driver/platform-windows/input/window_delivery.h"
#include "driver/platform-windows/window_style/noactivate_style.h"
#include "platform/messages.h"

namespace zor::driver::platform_windows::input {
namespace {

namespace mf = platform::mouse_flags;
namespace swp = platform::set_window_pos_flags;

constexpr std::uint32_t kDragAbsolute = mf::absolute | mf::virtual_desk;
constexpr std::uint32_t kDragZFlags = swp::no_activate | swp::no_move | swp::no_size;

std::int32_t drag_saturate(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

void drag_pause(platform::Threads& threads, std::uint64_t milliseconds) {
  threads.sleep_for(std::chrono::milliseconds(
      static_cast<std::int64_t>(std::min<std::uint64_t>(milliseconds, std::numeric_limits<std::int32_t>::max()))));
}

platform::WindowId drag_root(platform::Windows& windows, platform::WindowId window) {
  const platform::WindowId root = windows.ancestor(window, platform::Ancestor::root);
  return root ? root : window;
}

// The virtual screen, read once per gesture.
struct DragScreen {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  platform::InputRecord record(platform::Point at, std::uint32_t flags) const {
    return platform::InputRecord::mouse_input({normalise_virtual_desktop_coordinate(at.x, left, width),
                                               normalise_virtual_desktop_coordinate(at.y, top, height), 0,
                                               flags | kDragAbsolute, 0, 0});
  }
};

// One SendInput call with the records; answers how many went in.
std::uint32_t drag_send(platform::Input& input, std::span<const platform::InputRecord> records) {
  return input.send_input(records, platform::kInputRecordSize);
}

// The key releases: once, and once more when the first call is short.
// Whether they all went in on one of the two.
bool drag_release_keys(platform::Input& input, const std::vector<platform::InputRecord>& ups) {
  if (ups.empty()) return true;
  if (drag_send(input, ups) == ups.size()) return true;
  return drag_send(input, ups) == ups.size();
}

}  // namespace

std::int64_t hit_test_lparam(std::int32_t x, std::int32_t y) {
  const std::uint32_t low = static_cast<std::uint32_t>(x) & 0xFFFFu;
  const std::uint32_t high = static_cast<std::uint32_t>(y) << 16;
  return static_cast<std::int64_t>(static_cast<std::int32_t>(high | low));
}

platform::Point drag_path_point(platform::Point from, platform::Point to, std::uint64_t i, std::uint64_t n) {
  const double t = n == 0 ? 1.0 : static_cast<double>(i) / static_cast<double>(n);
  // In 64 bits, so that no span of 32-bit points overflows; the sum
  // saturates.
  const auto along = [t](std::int32_t a, std::int32_t b) {
    const double offset = std::round(t * static_cast<double>(std::int64_t{b} - a));
    const std::int64_t whole = std::isnan(offset) ? 0 : static_cast<std::int64_t>(offset);
    return drag_saturate(std::int64_t{a} + whole);
  };
  return platform::Point{along(from.x, to.x), along(from.y, to.y)};
}

DragResult send_input_drag(platform::Platform& platform, platform::WindowId target, std::int32_t from_x,
                           std::int32_t from_y, std::int32_t to_x, std::int32_t to_y, std::uint64_t duration_ms,
                           std::uint64_t steps, std::string_view button, std::span<const std::string> modifiers,
                           bool foreground) {
  // 1, 2. Nothing is changed before these.
  if (!target) return std::unexpected(std::string("invalid target hwnd"));
  if (auto checked = check_target_integrity_level(platform, target); !checked) {
    return std::unexpected(checked.error().text());
  }
  platform::Windows& windows = platform.windows();
  platform::Input& input = platform.input();
  platform::Threads& threads = platform.threads();

  // 3. What the gesture uses and what it will put back.
  std::uint32_t down_flag = mf::left_down;
  std::uint32_t up_flag = mf::left_up;
  if (button == "right") {
    down_flag = mf::right_down;
    up_flag = mf::right_up;
  } else if (button == "middle") {
    down_flag = mf::middle_down;
    up_flag = mf::middle_up;
  }
  const ModifierInputs keys = build_modifier_inputs(input, modifiers);
  const DragScreen screen{windows.system_metric(platform::system_metric::x_virtual_screen),
                          windows.system_metric(platform::system_metric::y_virtual_screen),
                          windows.system_metric(platform::system_metric::cx_virtual_screen),
                          windows.system_metric(platform::system_metric::cy_virtual_screen)};
  const std::uint64_t moves = std::max<std::uint64_t>(steps, 1);
  const std::uint64_t pause = steps >= 2 ? duration_ms / steps : 0;
  const platform::WindowId previous = windows.foreground_window();
  const platform::Point saved_cursor = input.cursor_pos().value_or(platform::Point{0, 0});
  const auto ex_style = windows.window_long(target, platform::WindowLong::ex_style);
  const bool was_topmost = ex_style && (*ex_style & platform::window_ex_style::topmost) != 0;

  // 4. Activation, or the lift without it.
  window_style::NoActivateStyle style;
  if (foreground) {
    if (!ensure_foreground_window(platform, target).foreground) {
      return std::unexpected("foreground_unavailable: Windows did not activate exact target HWND " +
                             hwnd_text(target) + " (actual foreground HWND " + hwnd_text(windows.foreground_window()) +
                             "); no mouse input was sent");
    }
  } else {
    style = window_style::apply_noactivate_style(platform, target);
    (void)windows.set_window_pos(target, platform::kInsertTopmost, 0, 0, 0, 0, kDragZFlags);
  }

  const auto restore = [&](bool with_cursor) {
    if (!foreground) {
      if (!was_topmost) (void)windows.set_window_pos(target, platform::kInsertNoTopmost, 0, 0, 0, 0, kDragZFlags);
      if (previous && previous != target) {
        (void)windows.set_window_pos(previous, platform::kInsertTop, 0, 0, 0, 0, kDragZFlags);
      }
    }
    if (with_cursor) (void)input.set_cursor_pos(saved_cursor.x, saved_cursor.y);
  };
  const auto clear_style = [&] { window_style::clear_noactivate_style(platform, style.root, style.applied); };
  const platform::Point from{from_x, from_y};
  const platform::Point to{to_x, to_y};

  // 5. The start point must lie on the target before anything is sent.
  if (foreground) {
    const platform::WindowId target_root = drag_root(windows, target);
    const auto root_at_start = [&]() -> platform::WindowId {
      const platform::WindowId under = windows.window_from_point(from);
      return under ? windows.ancestor(under, platform::Ancestor::root) : platform::WindowId{};
    };
    const Clock::Steady deadline = platform.clock().now() + std::chrono::milliseconds(kDragStartWaitMs);
    for (;;) {
      const platform::WindowId root = root_at_start();
      if (root && root == target_root) break;
      if (platform.clock().now() >= deadline) {
        return std::unexpected("foreground_unavailable: the drag start (" + std::to_string(from_x) + "," +
                               std::to_string(from_y) + ") is covered by HWND " + hwnd_text(root_at_start()) +
                               ", not target HWND " + hwnd_text(target) + "; no mouse input was sent");
      }
      drag_pause(threads, kDragStartPollMs);
    }
  }

  // 6. The modifier presses.
  if (!keys.downs.empty()) {
    const std::uint32_t pressed = drag_send(input, keys.downs);
    if (pressed < keys.downs.size()) {
      (void)drag_release_keys(input, keys.ups);
      restore(true);
      clear_style();
      return std::unexpected("SendInput inserted " + std::to_string(pressed) + "/" +
                             std::to_string(keys.downs.size()) + " modifier key presses; no mouse input was sent");
    }
    drag_pause(threads, kDragModifierSettleMs);
  }

  // 7. The prelude: the move to the start and the press there.
  (void)input.set_cursor_pos(from_x, from_y);
  const platform::InputRecord prelude[] = {screen.record(from, mf::move), screen.record(from, down_flag)};
  if (const std::uint32_t sent = drag_send(input, prelude); sent < 2) {
    (void)drag_release_keys(input, keys.ups);
    restore(true);
    clear_style();
    return std::unexpected("SendInput drag-prelude inserted " + std::to_string(sent) + "/2 events");
  }

  // 8. The moves, one record per call, each confirmed before the next.
  bool moves_short = false;
  platform::Point last = to;
  for (std::uint64_t i = 1; i <= moves; ++i) {
    const platform::Point at = drag_path_point(from, to, i, moves);
    last = at;
    (void)input.set_cursor_pos(at.x, at.y);
    const platform::InputRecord move[] = {screen.record(at, mf::move)};
    if (drag_send(input, move) == 0) {
      moves_short = true;
      break;
    }
    if (pause != 0) drag_pause(threads, pause);
  }

  // 9, 10. The release carries the end point but no move flag.
  const platform::InputRecord release[] = {screen.record(to, up_flag)};
  const bool released = drag_send(input, release) == 1 || drag_send(input, release) == 1;
  drag_pause(threads, kDragReleaseSettleMs);

  // 11-13.
  const bool keys_released = drag_release_keys(input, keys.ups);
  restore(released);
  clear_style();

  // 14.
  if (!released) {
    return std::unexpected("SendInput did not insert the drag's button release after a retry; the button may "
                           "still be held at screen (" +
                           std::to_string(last.x) + "," + std::to_string(last.y) + "), so the cursor was left there.");
  }
  if (!keys_released) {
    return std::unexpected(std::string(
        "SendInput did not insert the drag's modifier key releases after a retry; modifier keys may still be held."));
  }
  if (moves_short) {
    return std::unexpected(
        std::string("SendInput inserted fewer drag moves than expected; the button was released."));
  }
  return {};
}

DragResult DesktopDragTask::operator()(platform::Platform& platform) const {
  return send_input_drag(platform, target, from_x, from_y, to_x, to_y, duration_ms, steps, button, modifiers, false);
}

DragResult desktop_drag_task(platform::Platform& platform, const DesktopDragTask& task) { return task(platform); }

std::optional<std::string_view> drag_start_frame_area(platform::Platform& platform, platform::WindowId window,
                                                      std::int32_t x, std::int32_t y) {
  if (!window) return std::nullopt;
  const platform::WindowId root = drag_root(platform.windows(), window);
  const auto answer =
      platform.messages().send_message_timeout(root, platform::window_message::nc_hit_test, 0, hit_test_lparam(x, y),
                                               platform::send_message_flags::abort_if_hung, kDragHitTestTimeoutMs);
  if (!answer) return std::nullopt;
  namespace ht = platform::hit_test;
  if (*answer == ht::caption) return "caption / title bar";
  if (*answer == ht::size) return "size box";
  if (*answer >= ht::left && *answer <= ht::bottom_right) return "resize border";
  return std::nullopt;
}

}  // namespace zor::driver::platform_windows::input
