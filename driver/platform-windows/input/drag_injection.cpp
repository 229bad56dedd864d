#include "driver/platform-windows/input/drag_injection.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <string>

#include "common/json.h"
#include "driver/platform-windows/input/send_input_drag.h"
#include "driver/platform-windows/uia/com.h"
#include "driver/platform-windows/window_style/noactivate_style.h"

namespace zor::driver::platform_windows::input {
namespace {

namespace pf = platform::pointer_flags;
constexpr std::uint32_t kDragDownFlags = pf::down | pf::in_range | pf::in_contact;      // 0x10006
constexpr std::uint32_t kDragUpdateFlags = pf::update | pf::in_range | pf::in_contact;  // 0x20006

std::int32_t injection_sub(std::int32_t value, std::int32_t origin) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{value} - origin,
                                                            std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

std::string injection_os_error(platform::Platform& platform, std::uint32_t code) {
  return uia::com_error_text(platform.errors(), platform::hresult_from_os_error(code));
}

void injection_pause(platform::Threads& threads, std::uint32_t ms) { threads.sleep_for(std::chrono::milliseconds(ms)); }

// Injects one frame; keeps the first failure's code.
void inject_frame(platform::SyntheticPointer& pointer, platform::SyntheticPointerDevice device,
                  const platform::PointerFrame& frame, std::optional<std::uint32_t>& first_failure) {
  const auto injected = pointer.inject(device, std::span(&frame, 1));
  if (!injected && !first_failure) first_failure = injected.error().code;
}

}  // namespace

platform::PointerFrame touch_drag_frame(platform::Point location, std::uint32_t flags) {
  platform::PointerFrame frame;
  frame.type = platform::PointerType::touch;
  frame.flags = flags;
  frame.pixel_location = location;
  frame.pressure = kDragContactPressure;
  constexpr std::int32_t half = kTouchContactHalfSize;
  frame.contact = platform::Rect{injection_sub(location.x, half), injection_sub(location.y, half),
                                 injection_sub(location.x, -half), injection_sub(location.y, -half)};
  frame.contact_raw = frame.contact;
  return frame;
}

platform::PointerFrame pen_drag_frame(platform::Point location, std::uint32_t flags) {
  platform::PointerFrame frame;
  frame.type = platform::PointerType::pen;
  frame.flags = flags;
  frame.pixel_location = location;
  frame.pen_flags = platform::pen_flags::barrel;
  frame.pen_mask = platform::kPenMaskNone;
  frame.pressure = kDragContactPressure;
  return frame;
}

BackgroundClickResult inject_drag_screen(platform::Platform& platform, TouchDeviceSlot& touch,
                                         std::string_view button, platform::WindowId window, std::uint64_t steps,
                                         platform::Point start, platform::Point end) {
  platform::Windows& windows = platform.windows();
  platform::Threads& threads = platform.threads();
  platform::SyntheticPointer& pointer = platform.synthetic_pointer();

  // 1-6. Each check ends the job before anything changes.
  if (!window) return std::unexpected(BackgroundClickError("inject_drag_screen: null target window"));
  if (!windows.is_window(window)) {
    return std::unexpected(BackgroundClickError("inject_drag_screen: invalid or stale target HWND"));
  }
  if (auto checked = check_target_integrity_level(platform, window); !checked) {
    return std::unexpected(BackgroundClickError(std::move(checked.error())));
  }
  if (button != "left" && button != "right") {
    return std::unexpected(BackgroundClickError("background injection supports left/right buttons only (got " +
                                                zor::compact(Json(std::string(button))) + ")"));
  }
  if (window_class_name(platform, window).starts_with("HwndWrapper")) {
    return std::unexpected(BackgroundClickError(
        "background drag is not deliverable to a WPF target \u2014 its Wisp stylus stack only processes injected "
        "input while the window is foreground, which background must not force. Escalate to "
        "delivery_mode:\"foreground\"."));
  }
  const platform::WindowId under = windows.window_from_point(start);
  const platform::WindowId under_root = under ? windows.ancestor(under, platform::Ancestor::root) : platform::WindowId{};
  platform::WindowId target_root = windows.ancestor(window, platform::Ancestor::root);
  if (!target_root) target_root = window;
  if (!under_root || under_root != target_root) {
    return std::unexpected(BackgroundClickError(
        "background drag cannot reach this target at the start point (" + std::to_string(start.x) + "," +
        std::to_string(start.y) +
        ") \u2014 it is occluded by another window. Escalate to delivery_mode:\"foreground\"."));
  }

  // 7-9.
  const platform::WindowId previous = windows.foreground_window();
  const window_style::NoActivateStyle style = window_style::apply_noactivate_style(platform, window);
  const std::int32_t origin_x = windows.system_metric(platform::system_metric::x_virtual_screen);
  const std::int32_t origin_y = windows.system_metric(platform::system_metric::y_virtual_screen);
  const platform::Point from{injection_sub(start.x, origin_x), injection_sub(start.y, origin_y)};
  const platform::Point to{injection_sub(end.x, origin_x), injection_sub(end.y, origin_y)};

  std::optional<BackgroundClickError> failure;
  std::optional<std::uint32_t> first_failure;
  if (button == "left") {
    // 10-16. The desktop's touch device, under its lock.
    std::lock_guard held(touch.lock);
    const auto cursor = platform.input().cursor_pos();
    if (!touch.device) {
      const auto created =
          pointer.create_device(platform::PointerType::touch, 1, platform::kPointerFeedbackDefault);
      if (!created || !*created) {
        failure.emplace("CreateSyntheticPointerDevice(TOUCH): " +
                        injection_os_error(platform, created ? 0u : created.error().code));
      } else {
        touch.device = *created;
      }
    }
    if (!failure) {
      inject_frame(pointer, touch.device, touch_drag_frame(from, kDragDownFlags), first_failure);
      for (std::uint64_t i = 1; i <= kTouchDragMoves; ++i) {
        injection_pause(threads, kTouchDragStepMs);
        inject_frame(pointer, touch.device,
                     touch_drag_frame(drag_path_point(from, to, i, kTouchDragMoves), kDragUpdateFlags), first_failure);
      }
      injection_pause(threads, kTouchDragStepMs);
      inject_frame(pointer, touch.device, touch_drag_frame(to, pf::up), first_failure);
      if (cursor) {
        (void)platform.input().set_cursor_pos(cursor->x, cursor->y);
        injection_pause(threads, kTouchCursorRestoreGapMs);
        (void)platform.input().set_cursor_pos(cursor->x, cursor->y);
      }
      if (first_failure) {
        failure.emplace(StrokeInterrupted{"InjectSyntheticPointerInput(touch drag): " +
                                          injection_os_error(platform, *first_failure)});
      }
    }
  } else {
    // 17-21. A pen of its own, with the barrel button held.
    const auto created = pointer.create_device(platform::PointerType::pen, 1, platform::kPointerFeedbackDefault);
    if (!created || !*created) {
      failure.emplace("CreateSyntheticPointerDevice(PEN): " +
                      injection_os_error(platform, created ? 0u : created.error().code));
    } else {
      const std::uint64_t moves = steps > kPenDragMinMoves ? steps : kPenDragMinMoves;
      inject_frame(pointer, *created, pen_drag_frame(from, kDragDownFlags), first_failure);
      for (std::uint64_t i = 1; i <= moves; ++i) {
        injection_pause(threads, kPenDragStepMs);
        inject_frame(pointer, *created, pen_drag_frame(drag_path_point(from, to, i, moves), kDragUpdateFlags),
                     first_failure);
      }
      injection_pause(threads, kPenDragStepMs);
      inject_frame(pointer, *created, pen_drag_frame(to, pf::up), first_failure);
      pointer.destroy_device(*created);
      if (first_failure) {
        failure.emplace(StrokeInterrupted{"InjectSyntheticPointerInput(pen drag): " +
                                          injection_os_error(platform, *first_failure)});
      }
    }
  }

  // 22, 23. Whatever the outcome.
  window_style::clear_noactivate_style(platform, style.root, style.applied);
  if (previous && previous != window) (void)force_foreground_window(platform, previous);
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

}  // namespace zor::driver::platform_windows::input
