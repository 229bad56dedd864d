#include "driver/platform-windows/input/background_click.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "driver/platform-windows/uia/com.h"
#include "driver/platform-windows/window_style/noactivate_style.h"
#include "platform/messages.h"
#include "platform/pointer.h"
#include "platform/threads.h"
#include "platform/windows.h"

namespace zor::driver::platform_windows::input {
namespace {

using platform::Platform;
using platform::Point;
using platform::WindowId;

// A Windows failure as errors show it: the system's text with the code.
std::string background_os_error_text(Platform& platform, std::uint32_t code) {
  return uia::com_error_text(platform.errors(), platform::hresult_from_os_error(code));
}

struct BackgroundButton {
  std::uint32_t down;
  std::uint32_t up;
  std::uint32_t double_click;
  std::uint64_t key;  // MK_… of the press
};

BackgroundButton background_button(std::string_view name) {
  namespace wm = platform::window_message;
  if (name == "right") return {wm::right_button_down, wm::right_button_up, wm::right_button_double_click, 0x0002};
  if (name == "middle") return {wm::middle_button_down, wm::middle_button_up, wm::middle_button_double_click, 0x0010};
  return {wm::left_button_down, wm::left_button_up, wm::left_button_double_click, 0x0001};
}

// The no-activate mark set for one call, removed on every way out when the
// call set it.
class NoActivateScope {
 public:
  NoActivateScope(Platform& platform, WindowId window)
      : platform_(platform), style_(window_style::apply_noactivate_style(platform, window)) {}
  ~NoActivateScope() { release(); }
  NoActivateScope(const NoActivateScope&) = delete;
  NoActivateScope& operator=(const NoActivateScope&) = delete;

  void release() {
    window_style::clear_noactivate_style(platform_, style_.root, style_.applied);
    style_.applied = false;
  }

 private:
  Platform& platform_;
  window_style::NoActivateStyle style_;
};

// A GUI thread held still for one click's posts. `resume` gives it back
// (a failed resume is tried once more) and closes the handle; the
// destructor does the same on any path that skipped it.
class HeldThread {
 public:
  explicit HeldThread(Platform& platform) : platform_(platform) {}
  HeldThread(Platform& platform, platform::ThreadHandle handle, bool suspended)
      : platform_(platform), handle_(handle), suspended_(suspended) {}
  HeldThread(HeldThread&& other) noexcept
      : platform_(other.platform_), handle_(std::exchange(other.handle_, {})),
        suspended_(std::exchange(other.suspended_, false)) {}
  HeldThread& operator=(HeldThread&&) = delete;
  HeldThread(const HeldThread&) = delete;
  HeldThread& operator=(const HeldThread&) = delete;
  ~HeldThread() { (void)resume(); }

  // Nothing, or "target thread: {error}" when the thread stays suspended.
  std::optional<std::string> resume() {
    std::optional<std::string> failure;
    platform::Threads& threads = platform_.threads();
    if (suspended_) {
      auto resumed = threads.resume_thread(handle_);
      if (!resumed) resumed = threads.resume_thread(handle_);
      if (!resumed) failure = "target thread: " + background_os_error_text(platform_, resumed.error().code);
      suspended_ = false;
    }
    if (handle_) {
      (void)threads.close_thread(handle_);
      handle_ = {};
    }
    return failure;
  }

 private:
  Platform& platform_;
  platform::ThreadHandle handle_;
  bool suspended_ = false;
};

// Suspends the receiving window's GUI thread, unless it is this process's
// own or the calling thread. A thread that cannot be opened, suspended or
// read comes back unheld (the click goes on without it); the error is a
// failed context read whose thread could not be resumed again.
std::expected<HeldThread, std::string> hold_gui_thread(Platform& platform, WindowId receiver) {
  platform::Threads& threads = platform.threads();
  const auto owner = platform.windows().thread_process(receiver);
  if (!owner || owner->thread == 0 || owner->thread == threads.current_thread_id() ||
      owner->process == threads.current_process_id()) {
    return HeldThread(platform);
  }
  const auto opened = threads.open_thread(
      owner->thread, platform::thread_access::suspend_resume | platform::thread_access::get_context);
  if (!opened || !*opened) return HeldThread(platform);
  if (!threads.suspend_thread(*opened)) {
    (void)threads.close_thread(*opened);
    return HeldThread(platform);
  }
  HeldThread held(platform, *opened, true);
  // The context read returns once the suspension has taken effect.
  if (!threads.get_thread_context(*opened, platform::kContextControl)) {
    if (auto failure = held.resume()) return std::unexpected(std::move(*failure));
    return HeldThread(platform);
  }
  return held;
}

std::int32_t background_saturating_sub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{a} - b, INT32_MIN, INT32_MAX));
}

platform::PointerFrame pen_frame(Point location, std::uint32_t pen, bool down) {
  platform::PointerFrame frame;
  frame.type = platform::PointerType::pen;
  frame.flags = down ? (platform::pointer_flags::down | platform::pointer_flags::in_range |
                        platform::pointer_flags::in_contact)
                     : platform::pointer_flags::up;
  frame.pixel_location = location;
  frame.pen_flags = pen;
  frame.pen_mask = platform::kPenMaskNone;
  frame.pressure = 512;
  return frame;
}

std::string occluded_message(Point screen) {
  return "background coordinate injection cannot reach this target at (" + std::to_string(screen.x) + "," +
         std::to_string(screen.y) +
         ") — it is occluded by another window (raising it would break the no-foreground contract). Escalate to "
         "delivery_mode:\"foreground\".";
}

}  // namespace

Json unverified_click_structured(std::string_view path) {
  Json structured = Json::object();
  structured["path"] = path;
  structured["verified"] = false;
  structured["effect"] = "unverifiable";
  return structured;
}

std::string StrokeInterrupted::debug_text() const {
  Json quoted = message;
  return "StrokeInterrupted(" + quoted.dump() + ")";
}

std::string BackgroundClickError::text() const {
  if (const auto* stroke = std::get_if<StrokeInterrupted>(&value_)) return stroke->text();
  return std::get<DeliveryError>(value_).text();
}

WindowId posted_click_receiver(Platform& platform, WindowId target, Point screen) {
  platform::Windows& windows = platform.windows();
  constexpr std::uint32_t skip = platform::child_from_point_flags::skip_invisible |
                                 platform::child_from_point_flags::skip_disabled |
                                 platform::child_from_point_flags::skip_transparent;
  WindowId current = target;
  for (int asked = 0; asked < kPostedClickMaxDescents; ++asked) {
    const auto client = windows.screen_to_client(current, screen);
    if (!client) break;
    const WindowId child = windows.child_window_from_point(current, *client, skip);
    if (!child || child == current || (child != target && !windows.is_child(target, child))) break;
    current = child;
  }
  return current;
}

std::int64_t mouse_message_lparam(std::int32_t x, std::int32_t y) {
  const auto low = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(x, -32768, 32767)));
  const auto high = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(y, -32768, 32767)));
  return static_cast<std::int64_t>((std::uint32_t{high} << 16) | low);
}

BackgroundClickResult post_message_click(Platform& platform, WindowId window, Point screen, std::uint64_t count,
                                         std::string_view button) {
  platform::Windows& windows = platform.windows();
  platform::Threads& threads = platform.threads();
  platform::Messages& messages = platform.messages();

  const WindowId receiver = posted_click_receiver(platform, window, screen);
  const auto client = windows.screen_to_client(receiver, screen);
  if (!client) return std::unexpected(BackgroundClickError(background_os_error_text(platform, client.error().code)));
  if (auto checked = check_target_integrity_level(platform, receiver); !checked) {
    return std::unexpected(BackgroundClickError(std::move(checked.error())));
  }
  const BackgroundButton messages_of = background_button(button);
  const std::int64_t lparam = mouse_message_lparam(client->x, client->y);

  const auto class_bits = windows.class_style(receiver);
  const bool double_clicks = class_bits && (*class_bits & platform::class_style::double_clicks) != 0;
  const WindowId noted = windows.foreground_window();
  WindowId root = windows.ancestor(receiver, platform::Ancestor::root);
  if (!root) root = receiver;
  NoActivateScope style(platform, root);

  // One click at least: a call that asked for none still gets one, as the
  // other click paths give it.
  const std::uint64_t clicks = std::max<std::uint64_t>(count, 1);
  for (std::uint64_t i = 0; i < clicks; ++i) {
    const std::uint32_t down = (i % 2 == 1 && double_clicks) ? messages_of.double_click : messages_of.down;
    auto held = hold_gui_thread(platform, receiver);
    if (!held) return std::unexpected(BackgroundClickError(std::move(held.error())));
    auto posted = messages.post_message(receiver, platform::window_message::mouse_move, 0, lparam);
    if (posted) posted = messages.post_message(receiver, down, messages_of.key, lparam);
    if (posted) posted = messages.post_message(receiver, messages_of.up, 0, lparam);
    if (auto failure = held->resume()) return std::unexpected(BackgroundClickError(std::move(*failure)));
    if (!posted) {
      return std::unexpected(BackgroundClickError(background_os_error_text(platform, posted.error().code)));
    }
    if (i + 1 < clicks) threads.sleep(kPostedClickGapMs);
  }

  threads.sleep(kPostedClickSettleMs);
  if (noted && noted != root && windows.foreground_window() == root) {
    (void)force_foreground_window(platform, noted);
    threads.sleep(kForegroundGiveBackGapMs);
    (void)force_foreground_window(platform, noted);
  }
  style.release();
  return {};
}

BackgroundClickResult inject_click_screen(Platform& platform, WindowId window, Point screen, std::uint64_t count,
                                          std::string_view button) {
  platform::Windows& windows = platform.windows();
  platform::Threads& threads = platform.threads();
  if (!window) return std::unexpected(BackgroundClickError("inject_click_screen: null target window"));
  if (!windows.is_window(window)) {
    return std::unexpected(BackgroundClickError("inject_click_screen: invalid or stale target HWND"));
  }
  if (auto checked = check_target_integrity_level(platform, window); !checked) {
    return std::unexpected(BackgroundClickError(std::move(checked.error())));
  }
  std::uint32_t pen = platform::pen_flags::none;
  if (button == "right") {
    pen = platform::pen_flags::barrel;
  } else if (button != "left") {
    return std::unexpected(BackgroundClickError("background injection supports left/right buttons only (got " +
                                                std::string(button) + ")"));
  }
  const WindowId under = windows.window_from_point(screen);
  const WindowId under_root = under ? windows.ancestor(under, platform::Ancestor::root) : WindowId{};
  if (!under_root || under_root != windows.ancestor(window, platform::Ancestor::root)) {
    return std::unexpected(BackgroundClickError(occluded_message(screen)));
  }

  const WindowId noted = windows.foreground_window();
  std::optional<BackgroundClickError> failure;
  {
    NoActivateScope style(platform, window);
    const Point location{
        background_saturating_sub(screen.x, windows.system_metric(platform::system_metric::x_virtual_screen)),
        background_saturating_sub(screen.y, windows.system_metric(platform::system_metric::y_virtual_screen))};
    platform::SyntheticPointer& pointer = platform.synthetic_pointer();
    const auto device = pointer.create_device(platform::PointerType::pen, 1, platform::kPointerFeedbackDefault);
    if (!device) {
      failure.emplace("CreateSyntheticPointerDevice(PEN): " + background_os_error_text(platform, device.error().code));
    } else {
      const std::uint64_t taps = std::max<std::uint64_t>(count, 1);
      const platform::PointerFrame down_frame = pen_frame(location, pen, true);
      const platform::PointerFrame up_frame = pen_frame(location, pen, false);
      for (std::uint64_t i = 0; i < taps; ++i) {
        const auto down = pointer.inject(*device, std::span(&down_frame, 1));
        threads.sleep(kPenContactMs);
        const auto up = pointer.inject(*device, std::span(&up_frame, 1));
        if (!down || !up) {
          const std::uint32_t code = !down ? down.error().code : up.error().code;
          failure.emplace(
              StrokeInterrupted{"InjectSyntheticPointerInput(pen): " + background_os_error_text(platform, code)});
          break;
        }
        if (i + 1 < taps) threads.sleep(kPenTapGapMs);
      }
      pointer.destroy_device(*device);
    }
  }
  if (failure) return std::unexpected(std::move(*failure));
  // Given back without asking who holds the foreground now.
  if (noted && noted != window) {
    (void)force_foreground_window(platform, noted);
    threads.sleep(kForegroundGiveBackGapMs);
    (void)force_foreground_window(platform, noted);
  }
  return {};
}

contract::ToolResult click_result_with_route(std::string message, contract::outputs::ActionTransport route,
                                             std::span<const contract::outputs::ActionTransport> failed_routes) {
  using contract::outputs::ActionTransport;
  std::string_view path = "ax";
  if (route == ActionTransport::windows_targeted_injection || route == ActionTransport::windows_send_input) {
    path = "pixel";
  } else if (route == ActionTransport::windows_post_message) {
    path = "post_message";
  }
  contract::ToolResult result =
      contract::tool_result_set_structured(contract::tool_result_text(std::move(message)),
                                           unverified_click_structured(path));
  contract::outputs::ActionRecord record;
  record.effect = contract::outputs::ActionEffect::unverifiable;
  record.transport = route;
  for (std::size_t i = 0; i < failed_routes.size(); ++i) {
    const ActionTransport next = i + 1 < failed_routes.size() ? failed_routes[i + 1] : route;
    record.attempts.push_back(contract::outputs::ActionAttempt{
        failed_routes[i], contract::outputs::ActionDeliveryMode::background, "UIA provider action returned an error"});
    record.fallbacks.push_back(
        contract::outputs::ActionFallback{failed_routes[i], next, "Previous UIA provider action failed"});
  }
  result.action_record = std::move(record);
  return result;
}

contract::ToolResult posted_click_result(std::uint32_t pid, std::string_view verb) {
  return contract::tool_result_set_structured(
      contract::tool_result_text("✅ Posted " + std::string(verb) + " to pid " + std::to_string(pid) + "."),
      unverified_click_structured("post_message"));
}

contract::ToolResult background_click_error_result(Platform& platform, WindowId window, BackgroundEventKind kind,
                                                   const BackgroundClickError& error) {
  const std::string_view effect = error.stroke_interrupted() != nullptr ? "unverifiable" : "refused";
  return classify_background_delivery(platform, window, kind == BackgroundEventKind::mouse_move, error.text(),
                                      effect);
}

std::string_view background_delivery_code(std::string_view cause) {
  // Only A to Z change: the search never depends on the locale, and bytes of
  // other scripts are left as they are.
  std::string lowered(cause);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lowered.find("occluded") != std::string::npos) return "background_occluded";
  if (lowered.find("uipi") != std::string::npos) return "background_uipi_blocked";
  if (lowered.find("higher-integrity") != std::string::npos) return "background_uipi_blocked";
  return "background_unavailable";
}

contract::ToolResult classify_background_delivery(Platform& platform, WindowId window, bool is_move,
                                                  std::string cause, std::string_view effect) {
  const std::string class_name = window_class_name(platform, window);
  const std::string_view code = background_delivery_code(cause);
  const std::string_view kind =
      background_event_kind_name(is_move ? BackgroundEventKind::mouse_move : BackgroundEventKind::mouse_click);
  const std::string message = "Background delivery is not available for target window class '" + class_name +
                              "' on this event kind (" + std::string(kind) + "): " + cause +
                              ". Retry this action with delivery_mode:\"foreground\"; Zor Driver will activate the "
                              "target for the action and restore the previous foreground afterward.";
  Json detail = Json::object();
  detail["target_class"] = class_name;
  detail["event_kind"] = kind;
  detail["cause"] = std::move(cause);
  detail["effect"] = effect;
  return foreground_retry_recommendation(message, code, kBackgroundDeliveryReason,
                                         std::optional<Json>(std::move(detail)));
}

}  // namespace zor::driver::platform_windows::input
