#include "driver/platform-windows/tools/press_key/press_key_tool.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "driver/core/args/readers.h"
#include "driver/core/snapshot/snapshot_store.h"
#include "driver/core/tool/blocking_step.h"
#include "driver/platform-windows/input/background_input.h"
#include "driver/platform-windows/input/window_delivery.h"
#include "driver/platform-windows/tools/click/click_call.h"
#include "driver/platform-windows/tools/click/click_facilities.h"
#include "driver/platform-windows/tools/click/pointer_checks.h"
#include "driver/platform-windows/tools/window_pixels.h"
#include "driver/platform-windows/uia/chromium_widget.h"
#include "driver/platform-windows/win32/top_level_windows.h"
#include "driver/platform-windows/window_style/noactivate_style.h"
#include "platform/text.h"
#include "driver/platform-windows/state/tool_materials.h"

namespace zor::driver::platform_windows::tools::press_key {
namespace {

using contract::ToolResult;
using core::tool::CallContext;
using core::args::json_arg_string;

constexpr std::string_view kBackgroundUnavailablePrefix = "background_unavailable:";
constexpr std::string_view kExactControlReason =
    "exact-control background keyboard delivery is unavailable; retry with delivery_mode:\"foreground\"";
constexpr std::string_view kBackgroundEscalationReason =
    "background key delivery could not be confirmed — re-call with delivery_mode:\"foreground\" if a screenshot "
    "shows the key didn't land.";

template <class T>
std::expected<T, core::tool::BlockingStepFailure> press_key_blocking(platform::Platform& platform,
                                                                     const CallContext& context,
                                                                     std::function<T()> step) {
  return core::tool::run_blocking_step<T>(platform.clock(), context.stop, context.deadline, std::move(step));
}

bool press_key_has_key(const Json& arguments, std::string_view key) {
  return arguments.is_object() && arguments.contains(key);
}

bool press_key_delivery_is_foreground(const Json& arguments) {
  const auto text = json_arg_string(arguments, "delivery_mode");
  return text && platform::ascii_lowercase(*text) == "foreground";
}

void press_key_animate(const PressKeyEnv& env, std::optional<CursorStepPoint> point, platform::WindowId window,
                       const Json& arguments) {
  if (!env.state || !env.state->cursor_registry) return;
  animate_cursor_for_key_action(
      *env.platform, *env.state->cursor_registry,
      env.cursor_effects != nullptr ? *env.cursor_effects : process_key_action_cursor_effects(),
      CursorStepRequest{point, window, &arguments});
}

ToolResult run_press_key_desktop_route(const PressKeyEnv& env, const CallContext& context, const Json& arguments) {
  platform::Platform& platform = *env.platform;
  auto typed = read_press_key_typed_input(arguments);
  if (!typed) return std::move(typed.error());
  const std::string key = typed->key;
  const std::vector<std::string> modifiers = typed->modifiers.value_or(std::vector<std::string>{});

  const auto foreground = current_foreground_window(platform);
  if (!foreground) return contract::tool_error_result_from_string(foreground.error());
  if (auto checked = check_key_argument(platform, *foreground, key, modifiers.size()); !checked) {
    return std::move(checked.error());
  }
  press_key_animate(env, std::nullopt, *foreground, arguments);
  if (auto sent = run_desktop_key_task(platform, context, *foreground, key, modifiers, "desktop key task failed: ");
      !sent) {
    return std::move(sent.error());
  }
  Json structured = Json::object();
  structured["scope"] = "desktop";
  structured["path"] = "SendInput";
  structured["key"] = key;
  structured["effect"] = "unverifiable";
  return contract::tool_result_set_structured(
      contract::tool_result_text("Sent " + key + " to the foreground application (scope:desktop)."),
      std::move(structured));
}

// The element a token named, as the run uses it.
struct PressKeyElement {
  platform::WindowId window;
  click::ResolvedElement resolved;
};

ToolResult background_job_error_result(input::DeliveryError error, platform::WindowId window,
                                       input::BackgroundEventKind kind) {
  std::string text = error.text();
  if (!text.starts_with(kBackgroundUnavailablePrefix)) return contract::tool_error_result_from_string(std::move(text));
  Json detail = Json::object();
  detail["window_id"] = window.value;
  detail["event_kind"] = input::background_event_kind_name(kind);
  return input::foreground_retry_recommendation(text + "; no keyboard input was sent", "background_unavailable",
                                                kExactControlReason, std::optional<Json>(std::move(detail)));
}

}  // namespace

ToolResult press_key_tool_run(const PressKeyEnv& env, const CallContext& context, const Json& arguments) {
  platform::Platform& platform = *env.platform;

  // 1, 2. The desktop route: a present pid or window_id counts whatever its
  // value, and the scope is compared exactly.
  if (arguments.is_object() && json_arg_string(arguments, "scope") == "desktop" &&
      !press_key_has_key(arguments, "pid") && !press_key_has_key(arguments, "window_id")) {
    return run_press_key_desktop_route(env, context, arguments);
  }

  // 3. The key, as written; its name is read once the target is known.
  const auto key_text = json_arg_string(arguments, "key");
  if (!key_text) return contract::tool_error_result_from_str("Missing required string field: key");
  const std::string key = *key_text;
  // 4, 5. Modifiers and the process.
  const std::vector<std::string> modifiers = core::args::tool_arg_string_array(arguments, "modifiers");
  const auto pid = core::args::tool_arg_required_u32(arguments, "pid");
  if (!pid) return pid.error();

  // 6. An element, whose window is the target.
  std::optional<PressKeyElement> element;
  if (env.state && env.state->snapshot_store) {
    auto resolved =
        env.state->snapshot_store->resolve_snapshot_element_target(static_cast<std::int32_t>(*pid), arguments);
    if (auto* refused = std::get_if<ToolResult>(&resolved)) return std::move(*refused);
    if (const auto* target = std::get_if<core::snapshot::ElementTarget>(&resolved)) {
      element = PressKeyElement{platform::WindowId{target->window_id},
                                click::resolved_element_from_row(json_arg_string(arguments, "element_token").value_or(""),
                                                                 target->row_number, target->row)};
    }
  }

  // 7, 8. The window the arguments name, and the delivery mode.
  std::optional<platform::WindowId> window;
  std::optional<std::uint64_t> window_id;
  if (element) {
    window = element->window;
  } else if ((window_id = core::args::tool_arg_u64(arguments, "window_id"))) {
    window = platform::WindowId{*window_id};
  }
  const bool foreground = press_key_delivery_is_foreground(arguments);

  // 9. The pixel form.
  const Json* x = find_member(arguments, "x");
  const Json* y = find_member(arguments, "y");
  const bool pixel_form = x != nullptr && y != nullptr && x->is_number() && y->is_number();
  if (pixel_form && element) {
    return contract::tool_error_result_from_str("Pass either element_token (ax) or x,y (px) to press_key, not both.");
  }

  // 10. The pid's first window when none is named. Looked up before the
  // pixel click: a process without a window gets no click either.
  if (!window) {
    auto listed = press_key_blocking<std::vector<win32::Win32WindowRecord>>(
        platform, context,
        [platform = &platform, pid = *pid] { return win32::collect_top_level_windows(*platform, pid); });
    if (!listed || listed->empty()) {
      return contract::tool_error_result_from_string("No windows found for pid " + std::to_string(*pid) +
                                                     ". Provide window_id.");
    }
    window = listed->front().hwnd;
  }
  const platform::WindowId target = *window;

  // The key name is read as the delivery will read it before anything of
  // the call reaches the desktop: the click, the cursor, the key.
  if (auto checked = check_key_argument(platform, target, key, modifiers.size()); !checked) {
    return std::move(checked.error());
  }

  // 11, 12. The route, before the pixel click too. A posted key cannot hold
  // a modifier, so any modifier list (whatever its names: the kind is
  // key_combo) is refused there, and so is a background key the surface
  // drops.
  const KeyRouteChoice route = choose_key_route(
      platform, KeyRouteQuestion{KeyTool::press_key, target, !modifiers.empty(), foreground, pixel_form});
  const input::BackgroundEventKind kind = route.kind;
  if (route.route == KeyRoute::refused) return input::background_input_dropped_refusal(platform, target, kind);

  // The pixel click focuses the field first.
  bool pixel_click = false;
  if (pixel_form) {
    const InternalClickRequest request = pixel_click_request(arguments, *pid, window_id, foreground);
    const InternalClickTool click = env.click_tool ? env.click_tool() : InternalClickTool{};
    if (auto clicked = run_click_tool_internally(click, context, platform, request); !clicked) {
      return std::move(clicked.error());
    }
    pixel_click = true;
  }

  // 13. The agent cursor, unless the click already moved it.
  if (!pixel_click) {
    std::optional<CursorStepPoint> point;
    if (element) point = CursorStepPoint{double(element->resolved.click_point.x), double(element->resolved.click_point.y)};
    press_key_animate(env, point, target, arguments);
  }

  // 14. An element inside an embedded browser surface is clicked first.
  bool focusing_click = false;
  if (element && !foreground && target) {
    const platform::ElementRef* uia_element = element->resolved.uia_element();
    const bool msaa = element->resolved.msaa;
    bool embedded = false;
    if (input::find_web_host_child_window(platform, target)) {
      auto answer = press_key_blocking<bool>(
          platform, context,
          [platform = &platform, ref = uia_element != nullptr ? *uia_element : platform::ElementRef{}, msaa, target] {
            return uia::element_in_chromium_widget_job(*platform, ref, msaa, target);
          });
      embedded = answer && *answer;
    }
    if (embedded) {
      // The style is on only while the point is checked; nothing waits in
      // between.
      window_style::NoActivateBracket bracket = window_style::NoActivateBracket::open(platform, target);
      click::ClickFacilities facilities(platform);
      auto visible = click::check_element_visible(facilities, element->resolved, target, element->resolved.row,
                                                  element->resolved.click_point, "focusing for key delivery");
      if (!visible) return std::move(visible.error());
      const platform::Point origin = capture_point_to_screen(platform, target, platform::Point{0, 0});
      const platform::Point local{visible->x - origin.x, visible->y - origin.y};
      bracket.close();

      InternalClickRequest request;
      request.pid = *pid;
      request.window_id = target.value;
      request.x = local.x;
      request.y = local.y;
      request.foreground = false;
      request.session = json_arg_string(arguments, "session");
      request.session_id = json_arg_string(arguments, "_session_id");
      request.native_coordinates = true;
      const InternalClickTool click = env.click_tool ? env.click_tool() : InternalClickTool{};
      if (auto clicked = run_click_tool_internally(click, context, platform, request); !clicked) {
        return std::move(clicked.error());
      }
      focusing_click = true;
    }
  }

  // 15, 16. Delivery.
  if (route.route == KeyRoute::send_input) {
    input::KeyCombination task{target, key, modifiers, input::KeyDelivery::foreground, std::nullopt};
    if (element) {
      input::FocusRequest focus;
      focus.element_present = true;
      focus.element_index = element->resolved.row;
      if (const auto* uia_element = element->resolved.uia_element()) {
        focus.element = *uia_element;
      } else {
        focus.from_msaa = true;
      }
      if (element->resolved.bounds) focus.click_point = element->resolved.click_point;
      task.focus = std::move(focus);
    }
    auto delivered = press_key_blocking<input::DeliveryResult>(
        platform, context,
        [platform = &platform, task = std::move(task)] { return input::deliver_key_combination(*platform, task); });
    if (!delivered) return contract::tool_error_result_from_string(delivered.error().text);
    if (!*delivered) return key_delivery_error_result(std::move(delivered->error()));
    return contract::tool_result_text("✅ Sent " + key + " via SendInput on pid " + std::to_string(*pid) +
                                      " (delivery_mode:foreground).");
  }

  input::BackgroundKeyPress press;
  press.modifiers = modifiers;
  press.key_name = key;
  if (element) {
    input::KeyElementTarget exact;
    if (const auto* uia_element = element->resolved.uia_element()) exact.element = *uia_element;
    exact.from_msaa = element->resolved.msaa;
    press.element = std::move(exact);
  }
  press.target = target;
  press.pid = *pid;
  press.focusing_click_made = focusing_click;
  press.delivery = foreground ? input::KeyDelivery::foreground : input::KeyDelivery::background;
  auto delivered = press_key_blocking<input::DeliveryResult>(
      platform, context,
      [platform = &platform, press = std::move(press)] { return input::press_key_background_job(*platform, press); });
  if (!delivered) return contract::tool_error_result_from_string(delivered.error().text);
  if (!*delivered) return background_job_error_result(std::move(delivered->error()), target, kind);

  Json structured = Json::object();
  structured["path"] = "key_events";
  structured["key"] = key;
  structured["verified"] = false;
  structured["verify"] = "unreadable";
  structured["effect"] = "unverifiable";
  structured["escalation"] = Json{{"recommended", "foreground"}, {"reason", kBackgroundEscalationReason}};
  return contract::tool_result_set_structured(
      contract::tool_result_text("📨 Sent " + key + " to pid " + std::to_string(*pid) +
                                 " via PostMessage (not verified). If it didn't land, retry with "
                                 "delivery_mode:\"foreground\"."),
      std::move(structured));
}

std::unique_ptr<core::tool::Tool> make_press_key_tool(const state::ToolMaterials& materials) {
  PressKeyEnv env;
  env.platform = materials.platform;
  env.state = materials.state;
  env.click_tool = [click = tools::registered_click_tool(materials.registry)] { return click; };
  return std::make_unique<PressKeyTool>(std::move(env));
}

}  // namespace zor::driver::platform_windows::tools::press_key
