#include "driver/platform-windows/tools/click/click_tool.h"

#include <optional>
#include <utility>
#include <variant>

#include "driver/contract/inputs/click.h"
#include "driver/core/snapshot/snapshot_store.h"
#include "driver/core/tool/blocking_step.h"
#include "driver/platform-windows/input/foreground.h"
#include "driver/platform-windows/tools/click/capture_binding.h"
#include "driver/platform-windows/tools/click/click_definition.h"
#include "driver/platform-windows/tools/click/click_facilities.h"
#include "driver/platform-windows/tools/click/element_routes.h"
#include "driver/platform-windows/tools/click/point_routes.h"
#include "driver/platform-windows/tools/click/pointer_checks.h"
#include "driver/platform-windows/tools/desktop_coordinate_request.h"
#include "driver/platform-windows/tools/pointer_steps.h"
#include "driver/platform-windows/tools/window_pixels.h"
#include "driver/platform-windows/uia/hit_test_invoke.h"
#include "driver/platform-windows/win32/top_level_windows.h"
#include "driver/platform-windows/win32/window_records.h"
#include "driver/platform-windows/state/tool_materials.h"

namespace zor::driver::platform_windows::tools::click {
namespace {

using contract::ToolResult;
using core::tool::CallContext;

constexpr std::string_view kCaptureNotAdmissible =
    "capture_id requires x, y, and an exact window_id; element and zoom coordinates are not capture-bound";
constexpr std::string_view kCaptureServiceUnavailable = "capture service is unavailable";

bool click_tool_is_number(const Json& arguments, std::string_view key) {
  const Json* value = find_member(arguments, key);
  return value != nullptr && value->is_number();
}

bool click_tool_present_non_null(const Json& arguments, std::string_view key) {
  const Json* value = find_member(arguments, key);
  return value != nullptr && !value->is_null();
}

ToolResult click_tool_scope_required() {
  ToolResult result = contract::tool_error_result_from_str(
      "click: x,y given with no pid/window_id requires scope=\"desktop\"; use get_desktop_state to pick "
      "coordinates, or pass a pid/window_id.");
  Json structured = Json::object();
  structured["code"] = "desktop_coordinate_scope_required";
  structured["suggestion"] = "pass scope=desktop";
  return contract::tool_result_set_structured(std::move(result), std::move(structured));
}

ToolResult click_tool_modifiers_need_foreground() {
  ToolResult result = contract::tool_error_result_from_str(
      "click modifiers require delivery_mode:\"foreground\" on Windows; UIA and PostMessage cannot carry live "
      "modifier-key state");
  Json escalation = Json::object();
  escalation["recommended"] = "foreground";
  escalation["reason"] = "Windows modifier clicks require SendInput so the target observes live modifier state";
  Json structured = Json::object();
  structured["code"] = "background_unavailable";
  structured["effect"] = "refused";
  structured["escalation"] = std::move(escalation);
  return contract::tool_result_set_structured(std::move(result), std::move(structured));
}

// The window point, already scaled to native window pixels, as integers:
// truncated toward zero, saturated, NaN as 0.
platform::Point click_tool_window_pixel(double x, double y) {
  return platform::Point{uia::hit_test_coordinate(x), uia::hit_test_coordinate(y)};
}

}  // namespace

ClickTool::ClickTool(ClickEnv env) : env_(std::move(env)) {
  if (!env_.element_routes) env_.element_routes = std::make_shared<ElementRoutes>();
}

const core::tool::ToolDefinition& click_tool_definition() {
  static const core::tool::ToolDefinition definition = build_click_definition();
  return definition;
}

ToolResult click_tool_run(const ClickEnv& env, const CallContext& context, const Json& arguments) {
  platform::Platform& platform = *env.platform;
  std::shared_ptr<ClickFacilities> facilities =
      env.make_facilities ? env.make_facilities() : std::make_shared<ClickFacilities>(platform);
  const core::snapshot::SnapshotStore* store = env.state ? env.state->snapshot_store.get() : nullptr;
  core::capture::CaptureRegistry* captures = env.state ? env.state->capture_registry.get() : nullptr;

  // 1. The session label names the agent cursor.
  const std::string label = contract::inputs::session_label_from_arguments(arguments).value_or(std::string());

  // 2. A screen point with no process or window: desktop scope, or refused.
  if (click_tool_is_number(arguments, "x") && click_tool_is_number(arguments, "y") &&
      !click_tool_present_non_null(arguments, "pid") && !click_tool_present_non_null(arguments, "window_id")) {
    if (!is_desktop_coordinate_request(arguments)) return click_tool_scope_required();
    return run_desktop_scope_click(env, context, std::move(facilities), arguments, label);
  }

  // 3. The process.
  const auto pid = read_click_pid(arguments);
  if (!pid) return pid.error();

  // 4. An element (whose window is the target), or the named window.
  ClickTarget target;
  target.pid = *pid;
  if (store != nullptr) {
    auto resolved = store->resolve_snapshot_element_target(static_cast<std::int32_t>(*pid), arguments);
    if (auto* refused = std::get_if<ToolResult>(&resolved)) return std::move(*refused);
    if (auto* element = std::get_if<core::snapshot::ElementTarget>(&resolved)) {
      const Json* token = find_member(arguments, "element_token");
      target.element = resolved_element_from_row(token != nullptr && token->is_string() ? token->get<std::string>()
                                                                                        : std::string(),
                                                 element->row_number, element->row);
      target.window = platform::WindowId{element->window_id};
      target.exact_window = true;
    }
  }
  ClickRequest request = read_click_request(arguments);
  request.session_label = label;
  if (!target.element && request.window_id) {
    target.window = platform::WindowId{*request.window_id};
    target.exact_window = true;
  }

  // 5. A disabled element is refused.
  if (target.element) {
    if (auto refused = refuse_if_element_disabled(platform, context, "click", *pid, &target.element->element)) {
      return std::move(*refused);
    }
  }

  // 6, 7. The button, then modifiers that only the foreground can carry.
  if (auto refused = refuse_unknown_button(request.button)) return std::move(*refused);
  if (!request.modifiers.empty() && !request.foreground()) return click_tool_modifiers_need_foreground();

  // 9. The process's first top-level window (a minimised one included, so
  // that its refusal names it).
  if (!target.exact_window) {
    auto listed = core::tool::run_blocking_step<std::vector<win32::Win32WindowRecord>>(
        platform.clock(), context.stop, context.deadline,
        [platform = &platform, pid = *pid] { return win32::process_top_level_windows(*platform, pid); });
    if (!listed || listed->empty()) {
      return contract::tool_error_result_from_string("No windows found for pid " + std::to_string(*pid) +
                                                     ". Provide window_id.");
    }
    target.window = listed->front().hwnd;
  }

  // 10. A point bound to a capture.
  std::optional<CapturePoint> admitted;
  if (request.capture_id_present) {
    if (target.element || !request.x || !request.y || !target.exact_window || request.from_zoom) {
      return capture_refusal_result(CaptureAdmissionError::message(std::string(kCaptureNotAdmissible)));
    }
    if (captures == nullptr) {
      return capture_refusal_result(CaptureAdmissionError::message(std::string(kCaptureServiceUnavailable)));
    }
    auto admission = admit_capture_point(*facilities, *captures, arguments,
                                         CaptureActionTarget::of_window(*pid, target.window),
                                         CapturePoint{*request.x, *request.y});
    if (!admission) return capture_refusal_result(admission.error());
    admitted = *admission;
  }

  // 11. A background call on an exact window keeps it from activating until
  // the call ends, however it ends.
  NoActivateBracket bracket;
  if (!request.foreground() && target.exact_window) bracket = NoActivateBracket::open(platform, target.window);

  // 12. The route.
  if (target.element) {
    if (!target.element->in_cache()) {
      return contract::tool_error_result_from_string("Element [" + target.element->token + "] not in cache for hwnd=" +
                                                     input::hwnd_text(target.window) +
                                                     ". Call get_window_state first.");
    }
    if (!env.element_routes) return contract::tool_error_result_from_str(kElementRoutesMissingText);
    return env.element_routes->run(
        ClickElementCall{&context, std::move(facilities), &request, std::move(target), *pid});
  }
  if (!request.x || !request.y) {
    return contract::tool_error_result_from_str("Provide element_token or (x, y) to address the click target.");
  }

  // 13. The window point in screen pixels.
  platform::Point window_pixel;
  if (admitted) {
    auto converted = capture_point_to_i32(*admitted);
    if (!converted) return capture_refusal_result(CaptureAdmissionError::message(std::move(converted.error())));
    window_pixel = *converted;
  } else {
    double x = *request.x;
    double y = *request.y;
    if (store == nullptr) {
      if (request.from_zoom || !request.native_coordinates) {
        return contract::tool_error_result_from_str("click: no snapshot store is available for this driver");
      }
    } else if (request.from_zoom) {
      auto zoom = zoom_point_mapping(*store, arguments, *pid, target.window);
      if (!zoom) return std::move(zoom.error());
      x = x * zoom->scale + zoom->origin_x;
      y = y * zoom->scale + zoom->origin_y;
    } else if (!request.native_coordinates) {
      auto scale = action_coordinate_scale(*store, arguments, *pid, target.window);
      if (!scale) return std::move(scale.error());
      x *= *scale;
      y *= *scale;
    }
    window_pixel = click_tool_window_pixel(x, y);
  }
  const platform::Point screen = capture_point_to_screen(platform, target.window, window_pixel);
  overlay_note_action_window(platform, label, target.window);

  // 14. The bracket closes as the call returns (or is abandoned).
  return run_window_point_click(env, context, std::move(facilities),
                                WindowPointClick{&request, std::move(target), *pid, screen});
}

std::unique_ptr<core::tool::Tool> make_click_tool(const state::ToolMaterials& materials) {
  ClickEnv env;
  env.platform = materials.platform;
  env.state = materials.state;
  return std::make_unique<ClickTool>(std::move(env));
}

}  // namespace zor::driver::platform_windows::tools::click
