#include "driver/platform-windows/tools/pointer_clicks/pointer_click.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "driver/contract/inputs/click.h"
#include "driver/core/args/readers.h"
#include "driver/core/snapshot/snapshot_store.h"
#include "driver/core/tool/blocking_step.h"
#include "driver/platform-windows/input/background_click.h"
#include "driver/platform-windows/input/background_input.h"
#include "driver/platform-windows/input/foreground_settle.h"
#include "driver/platform-windows/input/window_delivery.h"
#include "driver/platform-windows/overlay/senders.h"
#include "driver/platform-windows/tools/click/click_call.h"
#include "driver/platform-windows/tools/click/click_facilities.h"
#include "driver/platform-windows/tools/click/pointer_checks.h"
#include "driver/platform-windows/tools/click/winui3_invoke.h"
#include "driver/platform-windows/tools/pointer_steps.h"
#include "driver/platform-windows/tools/window_pixels.h"
#include "driver/platform-windows/uia/hit_test_invoke.h"
#include "driver/platform-windows/win32/top_level_windows.h"

namespace zor::driver::platform_windows::tools::pointer_clicks {
namespace {

using click::ClickFacilities;
using click::ResolvedElement;
using contract::ToolResult;
using core::tool::BlockingStepFailure;
using core::tool::CallContext;

constexpr std::string_view kMissingPid = "Missing required integer field pid.";

template <class T>
std::expected<T, BlockingStepFailure> pointer_step(platform::Platform& platform, const CallContext& context,
                                                   std::function<T()> step) {
  return core::tool::run_blocking_step<T>(platform.clock(), context.stop, context.deadline, std::move(step));
}

ToolResult pointer_error(std::string text) { return contract::tool_error_result_from_string(std::move(text)); }

// `pid`: a JSON integer of 0 to 4294967295. Not an integer (a fraction, a
// string, none): the missing text; an integer outside the range, negatives
// too: the range text, so that no value wraps to another process.
std::expected<std::uint32_t, ToolResult> read_pointer_pid(const Json& arguments) {
  const Json* pid = find_member(arguments, "pid");
  if (pid == nullptr || !pid->is_number_integer()) return std::unexpected(pointer_error(std::string(kMissingPid)));
  if (pid->is_number_unsigned()) {
    const std::uint64_t value = pid->get<std::uint64_t>();
    if (value > std::uint64_t{std::numeric_limits<std::int64_t>::max()}) {
      return std::unexpected(pointer_error(std::string(kMissingPid)));
    }
    if (value <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(value);
  } else {
    const std::int64_t value = pid->get<std::int64_t>();
    if (value >= 0 && value <= std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
      return static_cast<std::uint32_t>(value);
    }
  }
  return std::unexpected(pointer_error("Field pid is out of range for u32: " + pid->dump()));
}

// Exactly ten characters equal to "foreground" without regard to ASCII case.
bool reads_foreground(const Json& arguments) {
  const Json* mode = find_member(arguments, "delivery_mode");
  if (mode == nullptr || !mode->is_string()) return false;
  const std::string& text = mode->get_ref<const std::string&>();
  constexpr std::string_view kForeground = "foreground";
  if (text.size() != kForeground.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kForeground[i]) return false;
  }
  return true;
}

std::optional<double> number_argument(const Json& arguments, std::string_view key) {
  const Json* value = find_member(arguments, key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::optional<std::uint64_t> window_argument(const Json& arguments) {
  const Json* value = find_member(arguments, "window_id");
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  const std::int64_t signed_value = value->get<std::int64_t>();
  if (signed_value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(signed_value);
}

ToolResult modifier_refusal(std::string_view tool) {
  ToolResult result = pointer_error(std::string(tool) +
                                    " modifiers require delivery_mode:\"foreground\" on Windows; PostMessage cannot "
                                    "carry live modifier-key state");
  Json escalation = Json::object();
  escalation["recommended"] = "foreground";
  escalation["reason"] = "Windows modifier clicks require SendInput so the target observes live modifier state";
  Json structured = Json::object();
  structured["code"] = "background_unavailable";
  structured["effect"] = "refused";
  structured["escalation"] = std::move(escalation);
  return contract::tool_result_set_structured(std::move(result), std::move(structured));
}

// Everything the routes read of one call.
struct PointerCall {
  const PointerClickSpec& spec;
  const CallContext& context;
  platform::Platform& platform;
  const std::shared_ptr<ClickFacilities>& facilities;
  std::uint32_t pid = 0;
  platform::WindowId window;
  bool foreground = false;
  std::string label;
  std::vector<std::string> modifiers;
};

// The cursor and the overlay go to the point; nothing without a label.
void pointer_cursor(const PointerCall& call, platform::Point point, std::optional<overlay::OverlayBounds> bounds) {
  overlay_note_action_window(call.platform, call.label, call.window);
  animate_agent_cursor_to_target(call.label, double(point.x), double(point.y), bounds);
  if (!call.label.empty()) {
    overlay::overlay_post_command(call.label,
                                  overlay::overlay_command::ActAt{overlay::OverlayPoint{double(point.x), double(point.y)}});
  }
}

// The WinUI 3 step of the background: nothing to go on, or the result.
std::optional<ToolResult> pointer_winui3(const PointerCall& call, std::optional<ResolvedElement> element) {
  if (call.foreground) return std::nullopt;
  click::ClickTarget target{.pid = call.pid, .exact_window = true, .window = call.window, .element = std::move(element)};
  click::Winui3InvokeRequest request{std::move(target), std::string(call.spec.button), call.window, call.spec.count,
                                     call.pid};
  auto answered = click::double_invoke_winui3_element(call.facilities, call.context, std::move(request));
  if (!answered) return pointer_error(std::move(answered.error().text));
  if (*answered) return std::move(**answered);
  return std::nullopt;
}

enum class Delivered { foreground, injected, posted };

// The delivery at the point: the input stream in the foreground (then the
// give-back, inside the step, whatever the click's outcome), an injection
// for a toolkit that drops posted input, posted messages otherwise. The
// step holds its own copy of the element. A success answers how it went.
std::expected<Delivered, ToolResult> pointer_deliver(const PointerCall& call, const ResolvedElement* element,
                                                     platform::Point point) {
  platform::Platform& platform = call.platform;
  std::optional<ResolvedElement> held;
  if (element != nullptr) held = *element;
  const std::string button(call.spec.button);
  const std::uint32_t count = call.spec.count;
  if (call.foreground) {
    const platform::WindowId prior = platform.windows().foreground_window();
    auto sent = pointer_step<input::DeliveryResult>(
        platform, call.context,
        [platform = &platform, window = call.window, point, count, button, modifiers = call.modifiers, prior,
         pid = call.pid, held = std::move(held)]() mutable {
          std::optional<input::DeliveryResult> outcome;
          try {
            outcome.emplace(input::send_foreground_click(*platform, window, point.x, point.y, count, button, modifiers,
                                                         input::ForegroundClickMode::Activate));
          } catch (...) {
            held.reset();
            input::foreground_guard_task(*platform, prior, pid);
            throw;
          }
          held.reset();
          input::foreground_guard_task(*platform, prior, pid);
          return std::move(*outcome);
        });
    if (!sent) return std::unexpected(pointer_error(std::move(sent.error().text)));
    if (!*sent) return std::unexpected(pointer_error(sent->error().text()));
    return Delivered::foreground;
  }
  const bool inject =
      input::background_input_dropped_by_toolkit(platform, call.window, input::BackgroundEventKind::mouse_click);
  auto delivered = pointer_step<input::BackgroundClickResult>(
      platform, call.context,
      [platform = &platform, window = call.window, point, count, button, inject, held = std::move(held)]() mutable {
        auto outcome = inject ? input::inject_click_screen(*platform, window, point, count, button)
                              : input::post_message_click(*platform, window, point, count, button);
        held.reset();
        return outcome;
      });
  if (!delivered) return std::unexpected(pointer_error(std::move(delivered.error().text)));
  if (!*delivered) {
    if (inject) {
      return std::unexpected(input::background_click_error_result(platform, call.window,
                                                                  input::BackgroundEventKind::mouse_click,
                                                                  delivered->error()));
    }
    return std::unexpected(pointer_error(delivered->error().text()));
  }
  return inject ? Delivered::injected : Delivered::posted;
}

// The cursor's frame: the cached rectangle moved by the point's offset from
// the cached centre, in 32-bit integers, when it has an area.
std::optional<overlay::OverlayBounds> moved_bounds(const ResolvedElement& element, platform::Point point) {
  if (!element.bounds) return std::nullopt;
  const platform::Rect& r = *element.bounds;
  if (!(r.left < r.right && r.top < r.bottom)) return std::nullopt;
  const auto wrap = [](std::int64_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); };
  const std::int32_t dx = wrap(std::int64_t{point.x} - element.click_point.x);
  const std::int32_t dy = wrap(std::int64_t{point.y} - element.click_point.y);
  return overlay::OverlayBounds{double(wrap(std::int64_t{r.left} + dx)), double(wrap(std::int64_t{r.top} + dy)),
                                double(wrap(std::int64_t{r.right} - r.left)),
                                double(wrap(std::int64_t{r.bottom} - r.top))};
}

// The visible top-level windows of a process, in z-order.
std::vector<platform::WindowId> visible_process_windows(platform::Platform& platform, std::uint32_t pid) {
  std::vector<platform::WindowId> found;
  platform::Windows& windows = platform.windows();
  (void)windows.enum_top_level([&](platform::WindowId window) {
    if (windows.is_visible(window)) {
      const auto owner = windows.thread_process(window);
      if (owner && owner->process == pid) found.push_back(window);
    }
    return true;
  });
  return found;
}

// Whether a visible window of the process shows now that `before` did not
// hold: what a posted right-click opens is its context menu.
bool a_new_window_showed(platform::Platform& platform, std::uint32_t pid, const std::vector<platform::WindowId>& before) {
  for (const platform::WindowId window : visible_process_windows(platform, pid)) {
    if (std::find(before.begin(), before.end(), window) == before.end()) return true;
  }
  return false;
}

ToolResult pointer_element_route(const PointerCall& call, const ResolvedElement& element) {
  // 1. The checked point (scrolling may take long: a blocking step).
  using Visible = std::expected<platform::Point, ToolResult>;
  auto checked = pointer_step<Visible>(
      call.platform, call.context,
      [facilities = call.facilities, element = ResolvedElement(element), window = call.window,
       verb = call.spec.verb]() mutable {
        auto visible = click::check_element_visible(*facilities, element, window, element.row, element.click_point,
                                                    verb);
        element = ResolvedElement{};
        return visible;
      });
  if (!checked) return pointer_error(std::move(checked.error().text));
  if (!*checked) return std::move(checked->error());
  const platform::Point point = **checked;

  // 2-5. The overlay and the cursor.
  pointer_cursor(call, point, moved_bounds(element, point));
  // 6. WinUI 3 in the background.
  if (auto answered = pointer_winui3(call, element)) return std::move(*answered);
  // 7. A moved point is captured for a recording.
  if (point != element.click_point) {
    click::capture_window_for_pointer_action(*call.facilities, call.context, call.window, call.pid, point);
  }
  // 8. Delivery. A text that claims a window (the menu) is said only when
  // one showed: the windows before the click are kept to tell.
  const PointerClickTexts& claims = call.spec.texts;
  std::vector<platform::WindowId> windows_before;
  if (!claims.element_posted_no_window.empty()) windows_before = visible_process_windows(call.platform, call.pid);
  auto delivered = pointer_deliver(call, &element, point);
  if (!delivered) return std::move(delivered.error());
  const std::string row = std::to_string(element.row);
  const std::string x = std::to_string(point.x);
  const std::string y = std::to_string(point.y);
  const PointerClickTexts& texts = call.spec.texts;
  switch (*delivered) {
    case Delivered::foreground:
      return contract::tool_result_text(fill_text(texts.element_foreground, {row, x, y}));
    case Delivered::injected:
      return contract::tool_result_text(fill_text(texts.element_injected, {row, x, y}));
    case Delivered::posted:
      break;
  }
  if (!texts.element_posted_no_window.empty() && !a_new_window_showed(call.platform, call.pid, windows_before)) {
    return contract::tool_result_text(fill_text(texts.element_posted_no_window, {row, x, y}));
  }
  return contract::tool_result_text(fill_text(texts.element_posted, {row, x, y}));
}

ToolResult pointer_pixel_route(const PointerCall& call, const core::snapshot::SnapshotStore* store,
                               const Json& arguments, double x, double y) {
  // 1. The window point.
  const Json* zoom_flag = find_member(arguments, "from_zoom");
  const bool from_zoom = zoom_flag != nullptr && zoom_flag->is_boolean() && zoom_flag->get<bool>();
  if (store == nullptr) return pointer_error(std::string(call.spec.tool) + ": no snapshot store is available");
  if (from_zoom) {
    auto zoom = click::zoom_point_mapping(*store, arguments, call.pid, call.window);
    if (!zoom) return std::move(zoom.error());
    x = x * zoom->scale + zoom->origin_x;
    y = y * zoom->scale + zoom->origin_y;
  } else {
    auto scale = click::action_coordinate_scale(*store, arguments, call.pid, call.window);
    if (!scale) return std::move(scale.error());
    x *= *scale;
    y *= *scale;
  }
  // 2, 3. Truncated toward zero, saturated, NaN as 0; then on the screen.
  const platform::Point window_pixel{uia::hit_test_coordinate(x), uia::hit_test_coordinate(y)};
  const platform::Point screen = capture_point_to_screen(call.platform, call.window, window_pixel);
  // 4-6. The overlay and the cursor.
  pointer_cursor(call, screen, std::nullopt);
  // 7. WinUI 3 in the background.
  if (auto answered = pointer_winui3(call, std::nullopt)) return std::move(*answered);
  // 8. Delivery.
  auto delivered = pointer_deliver(call, nullptr, screen);
  if (!delivered) return std::move(delivered.error());
  const std::string pid = std::to_string(call.pid);
  const std::string sx = std::to_string(screen.x);
  const std::string sy = std::to_string(screen.y);
  const PointerClickTexts& texts = call.spec.texts;
  switch (*delivered) {
    case Delivered::foreground:
      return contract::tool_result_text(fill_text(texts.pixel_foreground, {pid, sx, sy}));
    case Delivered::injected:
      return contract::tool_result_text(fill_text(texts.pixel_injected, {pid, sx, sy}));
    case Delivered::posted:
      break;
  }
  return contract::tool_result_text(fill_text(
      texts.pixel_posted, {pid, std::to_string(window_pixel.x), std::to_string(window_pixel.y), sx, sy}));
}

}  // namespace

std::string fill_text(std::string_view pattern, std::initializer_list<std::string> values) {
  std::string out;
  auto next = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && next != values.end()) {
      out += *next++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

const PointerClickSpec& right_click_spec() {
  static const PointerClickSpec spec{
      .tool = "right_click",
      .button = "right",
      .count = 1,
      .reads_modifiers = true,
      .verb = "right-clicking",
      .gesture = "right-click",
      .texts = {
          .element_foreground = "✅ Sent right-click via SendInput on [{}] at screen ({},{}) (delivery_mode:foreground).",
          .element_injected = "✅ Injected right-click to [{}] at screen ({},{}) (background, no foreground swap).",
          .element_posted = "✅ Shown menu for [{}] (screen ({}, {})).",
          .element_posted_no_window = "✅ Posted right-click to [{}] at screen-point ({}, {}).",
          .pixel_foreground = "✅ Sent right-click via SendInput to pid {} at screen ({},{}) (delivery_mode:foreground).",
          .pixel_injected = "✅ Injected right-click to pid {} at screen ({},{}) (background, no foreground swap).",
          .pixel_posted = "✅ Posted right-click to pid {} at window-pixel ({}, {}) → screen-point ({}, {}).",
      }};
  return spec;
}

const PointerClickSpec& double_click_spec() {
  static const PointerClickSpec spec{
      .tool = "double_click",
      .button = "left",
      .count = 2,
      .reads_modifiers = false,
      .verb = "double-clicking",
      .gesture = "double-click",
      .texts = {
          .element_foreground =
              "✅ Sent double-click via SendInput on [{}] at screen ({},{}) (delivery_mode:foreground).",
          .element_injected = "✅ Injected double-click to [{}] at screen ({},{}) (background, no foreground swap).",
          .element_posted = "✅ Posted double-click to [{}] at screen-point ({}, {}).",
          .pixel_foreground =
              "✅ Sent double-click via SendInput to pid {} at screen ({},{}) (delivery_mode:foreground).",
          .pixel_injected = "✅ Injected double-click to pid {} at screen ({},{}) (background, no foreground swap).",
          .pixel_posted = "✅ Posted double-click to pid {} at window-pixel ({}, {}) → screen-point ({}, {}).",
      }};
  return spec;
}

ToolResult run_pointer_click(const PointerClickSpec& spec, const PointerClickEnv& env, const CallContext& context,
                             const Json& arguments) {
  if (env.platform == nullptr) return pointer_error(std::string(spec.tool) + ": no desktop is available");
  platform::Platform& platform = *env.platform;
  const std::shared_ptr<ClickFacilities> facilities =
      env.make_facilities ? env.make_facilities() : std::make_shared<ClickFacilities>(platform);
  const core::snapshot::SnapshotStore* store = env.state ? env.state->snapshot_store.get() : nullptr;

  // 1. The process, before anything else.
  if (!arguments.is_object()) return pointer_error(std::string(kMissingPid));
  const auto pid = read_pointer_pid(arguments);
  if (!pid) return pid.error();

  // 2, 3. The element (whose window is the target), or the named window.
  std::optional<ResolvedElement> element;
  std::optional<platform::WindowId> window;
  if (store != nullptr) {
    auto resolved = store->resolve_snapshot_element_target(static_cast<std::int32_t>(*pid), arguments);
    if (auto* refused = std::get_if<ToolResult>(&resolved)) return std::move(*refused);
    if (auto* target = std::get_if<core::snapshot::ElementTarget>(&resolved)) {
      const Json* token = find_member(arguments, "element_token");
      element = click::resolved_element_from_row(
          token != nullptr && token->is_string() ? token->get<std::string>() : std::string(), target->row_number,
          target->row);
      window = platform::WindowId{target->window_id};
    }
  }
  if (!element) {
    if (const auto named = window_argument(arguments)) window = platform::WindowId{*named};
  }

  // 4. A disabled element is refused.
  if (element) {
    if (auto refused = refuse_if_element_disabled(platform, context, spec.tool, *pid, &element->element)) {
      return std::move(*refused);
    }
  }

  // 5, 6. The arguments of the gesture; modifiers only in the foreground.
  const std::optional<double> x = number_argument(arguments, "x");
  const std::optional<double> y = number_argument(arguments, "y");
  PointerCall call{spec, context, platform, facilities};
  call.pid = *pid;
  call.foreground = reads_foreground(arguments);
  call.label = contract::inputs::session_label_from_arguments(arguments).value_or(std::string());
  if (spec.reads_modifiers) call.modifiers = core::args::tool_arg_string_array(arguments, "modifier");
  if (!call.modifiers.empty() && !call.foreground) return modifier_refusal(spec.tool);

  // 7. The address.
  if (x.has_value() != y.has_value()) return pointer_error("Provide both x and y together, not just one.");
  if (x && element) return pointer_error("Provide either element_token or (x, y), not both.");
  if (!x && !element) {
    return pointer_error("Provide element_token or (x, y) to address the " + std::string(spec.gesture) + " target.");
  }

  // 8. The process's first top-level window.
  if (!window) {
    auto listed = pointer_step<std::vector<win32::Win32WindowRecord>>(
        platform, context,
        [platform = &platform, pid = *pid, held = element]() mutable {
          auto records = win32::collect_top_level_windows(*platform, pid);
          held.reset();
          return records;
        });
    if (!listed || listed->empty()) {
      return pointer_error("No windows found for pid " + std::to_string(*pid) + ". Provide window_id.");
    }
    window = listed->front().hwnd;
  }
  call.window = *window;

  // 9. The route.
  if (element) return pointer_element_route(call, *element);
  return pointer_pixel_route(call, store, arguments, *x, *y);
}

}  // namespace zor::driver::platform_windows::tools::pointer_clicks
