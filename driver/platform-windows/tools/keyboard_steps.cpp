#include "driver/platform-windows/tools/keyboard_steps.h"

#include <cmath>
#include <utility>

#include "driver/contract/inputs/click.h"
#include "driver/core/args/readers.h"
#include "driver/core/targeting/window_target.h"
#include "driver/core/tool/blocking_step.h"
#include "driver/platform-windows/input/keys.h"
#include "driver/platform-windows/overlay/senders.h"
#include "driver/platform-windows/tools/pointer_steps.h"
#include "driver/platform-windows/tools/window_target_check.h"
#include "driver/platform-windows/win32/window_classification.h"

namespace zor::driver::platform_windows::tools {
namespace {

Json key_steps_number_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// A non-empty string member.
bool key_steps_names_session(const Json& arguments, std::string_view key) {
  const Json* value = find_member(arguments, key);
  return value != nullptr && value->is_string() && !value->get_ref<const std::string&>().empty();
}

// The tool inside the window-target wrappers, which the keyboard call's own
// wrappers already ran for this target.
const core::tool::Tool* key_steps_unwrapped(const core::tool::Tool* tool) {
  if (const auto* guard = dynamic_cast<const WindowTargetCheckTool*>(tool)) tool = &guard->inner();
  if (const auto* targeting = dynamic_cast<const core::targeting::WindowTargetingTool*>(tool)) {
    tool = &targeting->inner();
  }
  return tool;
}

}  // namespace

InternalClickRequest pixel_click_request(const Json& arguments, std::uint32_t pid,
                                         std::optional<std::uint64_t> window_id, bool foreground) {
  InternalClickRequest request;
  request.pid = pid;
  request.window_id = window_id;
  if (const Json* x = find_member(arguments, "x"); x != nullptr && x->is_number()) request.x = x->get<double>();
  if (const Json* y = find_member(arguments, "y"); y != nullptr && y->is_number()) request.y = y->get<double>();
  request.foreground = foreground;
  request.session = core::args::json_arg_string(arguments, "session");
  request.session_id = core::args::json_arg_string(arguments, "_session_id");
  request.from_zoom = core::args::tool_arg_bool(arguments, "from_zoom");
  return request;
}

Json internal_click_arguments(const InternalClickRequest& request) {
  Json arguments = Json::object();
  arguments["pid"] = request.pid;
  arguments["x"] = key_steps_number_or_null(request.x);
  arguments["y"] = key_steps_number_or_null(request.y);
  arguments["delivery_mode"] = request.foreground ? "foreground" : "background";
  if (request.window_id) arguments["window_id"] = *request.window_id;
  if (request.session) arguments["session"] = *request.session;
  if (request.session_id) arguments["_session_id"] = *request.session_id;
  if (request.from_zoom) arguments["from_zoom"] = true;
  if (request.native_coordinates) arguments["_native_coordinates"] = true;
  return arguments;
}

InternalClickTool registered_click_tool(const core::tool::ToolRegistry* registry) {
  if (registry == nullptr) return {};
  return internal_click_tool(registry->shared("click"));
}

InternalClickTool internal_click_tool(std::shared_ptr<const core::tool::Tool> tool) {
  InternalClickTool click;
  click.tool = key_steps_unwrapped(tool.get());
  click.owner = std::move(tool);
  return click;
}

std::expected<void, contract::ToolResult> run_click_tool_internally(const InternalClickTool& click,
                                                                    const core::tool::CallContext& context,
                                                                    platform::Platform& platform,
                                                                    const InternalClickRequest& request) {
  if (!click) return std::unexpected(contract::tool_error_result_from_str(kNoClickToolText));
  contract::ToolResult result = click.tool->call(context, internal_click_arguments(request));
  if (result.is_error.value_or(false)) return std::unexpected(std::move(result));
  // A call stopped meanwhile has no keys to follow: it goes on at once.
  if (!context.stop.stop_requested()) platform.threads().sleep(kInternalClickSettleMs);
  return {};
}

void KeyActionCursorEffects::post_overlay_command(const std::string& label, overlay::OverlayCommand command) {
  overlay::overlay_post_command(label, std::move(command));
}

void KeyActionCursorEffects::animate(const std::string& label, double x, double y) {
  animate_agent_cursor_to_target(label, x, y);
}

KeyActionCursorEffects& process_key_action_cursor_effects() {
  static auto* effects = new KeyActionCursorEffects();
  return *effects;
}

void animate_cursor_for_key_action(platform::Platform& platform, cursor::CursorRegistry& cursors,
                                   KeyActionCursorEffects& effects, const CursorStepRequest& request) {
  if (request.arguments == nullptr || !request.arguments->is_object()) return;
  const Json& arguments = *request.arguments;
  if (!key_steps_names_session(arguments, "session") && !key_steps_names_session(arguments, "_session_id")) return;
  const std::string label = contract::inputs::session_label_from_arguments(arguments).value_or(std::string());
  const std::optional<cursor::CursorEntry> entry = cursors.get(label);

  std::optional<CursorStepPoint> goal;
  if (request.point && std::isfinite(request.point->x) && std::isfinite(request.point->y)) {
    goal = request.point;
  } else if (entry && entry->position && std::isfinite(entry->position->x) && std::isfinite(entry->position->y)) {
    goal = CursorStepPoint{entry->position->x, entry->position->y};
  }
  if (!goal && request.window) {
    if (const auto rect = platform.windows().window_rect(request.window);
        rect && rect->left < rect->right && rect->top < rect->bottom) {
      // The sums wrap as 32-bit integers do.
      const auto sum_x = static_cast<std::int32_t>(static_cast<std::uint32_t>(rect->left) +
                                                   static_cast<std::uint32_t>(rect->right));
      const auto sum_y = static_cast<std::int32_t>(static_cast<std::uint32_t>(rect->top) +
                                                   static_cast<std::uint32_t>(rect->bottom));
      goal = CursorStepPoint{sum_x * 0.5, sum_y * 0.5};
    }
  }
  if (!goal) {
    if (const auto real = platform.input().cursor_pos()) goal = CursorStepPoint{double(real->x), double(real->y)};
  }
  if (!goal) return;

  if (request.window) {
    platform::WindowId root = platform.windows().ancestor(request.window, platform::Ancestor::root);
    if (!root) root = request.window;
    effects.post_overlay_command(label, overlay::overlay_command::SetActionWindow{root.value});
  }
  effects.animate(label, goal->x, goal->y);
  cursors.set_position(label, goal->x, goal->y);
}

KeyRouteChoice choose_key_route(platform::Platform& platform, const KeyRouteQuestion& question) {
  using input::BackgroundEventKind;
  KeyRouteChoice choice;
  choice.kind = question.modifiers ? BackgroundEventKind::key_combo : BackgroundEventKind::keystroke;
  // press_key posts a plain key after its px click even in the foreground;
  // a combination there goes through the input stream, which holds the
  // modifiers, once the click has put the window in front.
  if (question.foreground && (question.tool == KeyTool::hotkey || !question.px || question.modifiers)) {
    choice.route = KeyRoute::send_input;
    return choice;
  }
  if (question.tool == KeyTool::hotkey && !question.px && win32::is_xaml_app_window(platform, question.window)) {
    choice.route = KeyRoute::accelerator;
    return choice;
  }
  // The posted-message route: no modifier can be held there.
  if (question.modifiers) {
    choice.route = KeyRoute::refused;
  } else if (!question.foreground &&
             input::background_input_dropped_by_toolkit(platform, question.window, choice.kind)) {
    choice.route = KeyRoute::refused;
  } else {
    choice.route = KeyRoute::posted;
  }
  return choice;
}

std::expected<platform::WindowId, std::string> current_foreground_window(platform::Platform& platform) {
  const platform::WindowId window = platform.windows().foreground_window();
  if (!window) return std::unexpected(std::string(kNoForegroundWindowText));
  return window;
}

std::string blocking_failure_text(std::string_view text) {
  constexpr std::string_view kTaskErrorPrefix = "Task error: ";
  if (text.starts_with(kTaskErrorPrefix)) text.remove_prefix(kTaskErrorPrefix.size());
  return std::string(text);
}

std::expected<void, contract::ToolResult> run_desktop_key_task(platform::Platform& platform,
                                                               const core::tool::CallContext& context,
                                                               platform::WindowId window, const std::string& key,
                                                               const std::vector<std::string>& modifiers,
                                                               std::string_view failure_prefix) {
  auto task = core::tool::run_blocking_step<input::DeliveryResult>(
      platform.clock(), context.stop, context.deadline, [platform = &platform, window, key, modifiers] {
        return input::deliver_foreground_keyboard_input(*platform, window, key, modifiers);
      });
  if (!task) {
    return std::unexpected(contract::tool_error_result_from_string(std::string(failure_prefix) +
                                                                   blocking_failure_text(task.error().text)));
  }
  if (!*task) return std::unexpected(key_delivery_error_result(std::move(task->error())));
  return {};
}

contract::ToolResult key_delivery_error_result(input::DeliveryError error) {
  contract::ToolResult result = contract::tool_error_result_from_string(error.text());
  if (error.not_restored() != nullptr) {
    result = contract::tool_result_set_structured(std::move(result), Json{{"foreground_restored", false}});
  }
  return result;
}

std::expected<void, contract::ToolResult> check_key_argument(platform::Platform& platform, platform::WindowId target,
                                                             std::string_view name, std::size_t modifier_count) {
  auto parsed = input::parse_key_name(platform, target, name, modifier_count);
  if (!parsed) return std::unexpected(contract::tool_error_result_from_string(std::move(parsed.error())));
  return {};
}

}  // namespace zor::driver::platform_windows::tools
