#include "driver/platform-windows/tools/click/point_routes.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "driver/contract/inputs/click.h"
#include "driver/core/args/readers.h"
#include "driver/core/tool/blocking_step.h"
#include "driver/platform-windows/input/background_click.h"
#include "driver/platform-windows/input/background_input.h"
#include "driver/platform-windows/input/window_delivery.h"
#include "driver/platform-windows/overlay/senders.h"
#include "driver/platform-windows/tools/click/capture_binding.h"
#include "driver/platform-windows/tools/click/click_facilities.h"
#include "driver/platform-windows/tools/click/winui3_invoke.h"
#include "driver/platform-windows/tools/pointer_steps.h"
#include "driver/platform-windows/input/foreground_settle.h"
#include "driver/platform-windows/uia/hit_test_invoke.h"
#include "driver/platform-windows/win32/window_classification.h"

namespace zor::driver::platform_windows::tools::click {
namespace {

using contract::ToolResult;
using core::tool::BlockingStepFailure;
using core::tool::CallContext;

template <class T>
std::expected<T, BlockingStepFailure> point_route_step(platform::Platform& platform, const CallContext& context,
                                                       std::function<T()> step) {
  return core::tool::run_blocking_step<T>(platform.clock(), context.stop, context.deadline, std::move(step));
}

std::uint32_t point_route_count32(std::uint64_t count) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

// The agent cursor goes to the point first; it never fails the call.
void point_route_cursor(const std::string& label, platform::Point screen) {
  animate_agent_cursor_to_target(label, double(screen.x), double(screen.y));
  if (!label.empty()) {
    const overlay::OverlayPoint point{double(screen.x), double(screen.y)};
    overlay::overlay_post_command(label, overlay::overlay_command::ActAt{point});
  }
}

std::string_view point_route_button_name(std::optional<contract::inputs::ClickButton> button) {
  if (!button) return "left";
  switch (*button) {
    case contract::inputs::ClickButton::right:
      return "right";
    case contract::inputs::ClickButton::middle:
      return "middle";
    case contract::inputs::ClickButton::left:
      break;
  }
  return "left";
}

// Input injected into the window; its failure is the background-delivery
// refusal.
ToolResult point_route_inject(platform::Platform& platform, const CallContext& context, const WindowPointClick& click,
                              platform::WindowId window) {
  auto injected = point_route_step<input::BackgroundClickResult>(
      platform, context,
      [platform = &platform, window, screen = click.screen, count = click.request->count,
       button = click.request->button] {
        return input::inject_click_screen(*platform, window, screen, count, button);
      });
  if (!injected) return contract::tool_error_result_from_string(injected.error().text);
  if (!*injected) {
    return input::background_click_error_result(platform, window, input::BackgroundEventKind::mouse_click,
                                                injected->error());
  }
  return click_success_result(std::string(kClickSuccessMark) + "Injected click to pid " + std::to_string(click.pid) +
                                  " at " + click_point_text(click.screen) + " (background, no foreground swap).",
                              "pixel");
}

std::expected<input::BackgroundClickResult, BlockingStepFailure> point_route_post(platform::Platform& platform,
                                                                                 const CallContext& context,
                                                                                 const WindowPointClick& click,
                                                                                 platform::WindowId window) {
  return point_route_step<input::BackgroundClickResult>(
      platform, context,
      [platform = &platform, window, screen = click.screen, count = click.request->count,
       button = click.request->button] {
        return input::post_message_click(*platform, window, screen, count, button);
      });
}

ToolResult point_route_foreground(const ClickEnv& env, const CallContext& context, const WindowPointClick& click) {
  platform::Platform& platform = *env.platform;
  const ClickRequest& request = *click.request;
  const platform::WindowId prior = platform.windows().foreground_window();
  ForegroundGiveBack give_back = env.give_back;
  if (!give_back) {
    give_back = [platform = &platform](platform::WindowId before, std::uint32_t pid) {
      input::foreground_guard_task(*platform, before, pid);
    };
  }
  // The give-back starts as soon as the click has finished, inside the step,
  // so that it also follows a click whose call was stopped meanwhile.
  auto sent = point_route_step<input::DeliveryResult>(
      platform, context,
      [platform = &platform, window = click.target.window, screen = click.screen,
       count = point_route_count32(request.count), button = request.button, modifiers = request.modifiers,
       give_back = std::move(give_back), prior, pid = click.pid] {
        input::DeliveryResult result = input::send_foreground_click(*platform, window, screen.x, screen.y, count,
                                                                    button, modifiers,
                                                                    input::ForegroundClickMode::Activate);
        give_back(prior, pid);
        return result;
      });
  if (!sent) return contract::tool_error_result_from_string(sent.error().text);
  if (!*sent) return contract::tool_error_result_from_string(sent->error().text());
  return click_success_result(std::string(kClickSuccessMark) + "Sent " + std::string(click_verb(request.count)) +
                                  " via SendInput to pid " + std::to_string(click.pid) + " at " +
                                  click_point_text(click.screen) + " (delivery_mode:foreground).",
                              "pixel");
}

std::string_view point_route_uia_status(uia::HitTestInvokeCode code) {
  switch (code) {
    case uia::hit_test_code::busy:
      return "busy";
    case uia::hit_test_code::abandoned:
      return "timeout";
    default:
      return "unavailable";
  }
}

ToolResult point_route_background(const ClickEnv& env, const CallContext& context,
                                  std::shared_ptr<ClickFacilities> facilities, WindowPointClick click) {
  platform::Platform& platform = *env.platform;
  const ClickRequest& request = *click.request;
  const platform::WindowId window = click.target.window;
  const bool left = request.button == "left";

  // 1. WinUI 3 windows drop posted and injected input.
  if (!(left && request.count < 2)) {
    Winui3InvokeRequest winui{ClickTarget{click.target.pid, click.target.exact_window, window, std::nullopt},
                              request.button, window, request.count, click.pid};
    auto answered = double_invoke_winui3_element(facilities, context, std::move(winui));
    if (!answered) return contract::tool_error_result_from_string(answered.error().text);
    if (*answered) return std::move(**answered);
  }

  // 2, 3. Chromium reads posted single left clicks; anything else is injected.
  if (win32::is_chromium_widget_window(platform, window)) {
    if (left && request.count == 1) {
      auto posted = point_route_post(platform, context, click, window);
      if (!posted) return contract::tool_error_result_from_string(posted.error().text);
      if (!*posted) return contract::tool_error_result_from_string(posted->error().text());
      return click_success_result(std::string(kClickSuccessMark) + "Posted click to Chromium pid " +
                                      std::to_string(click.pid) + " at " + click_point_text(click.screen) +
                                      " (background, no foreground swap).",
                                  "post_message");
    }
    return point_route_inject(platform, context, click, window);
  }

  // 4. The accessibility invoke at the point; a provider that cannot answer
  // stops the call with nothing sent.
  if ((left || request.button == "middle") && request.count == 1) {
    auto gate = env.uia_gate ? env.uia_gate : single_flight::uia_worker_gate();
    auto hit = point_route_step<uia::HitTestInvokeCode>(
        platform, context, [platform = &platform, start = env.start_uia_thread, gate, window, screen = click.screen] {
          const uia::UiaWorkerEnv worker_env{*platform, platform->clock(), start};
          return uia::run_hit_test_invoke_job(worker_env, window, double(screen.x), double(screen.y), gate);
        });
    if (!hit && hit.error().kind == BlockingStepFailure::Kind::abandoned) {
      return contract::tool_error_result_from_string(hit.error().text);
    }
    const uia::HitTestInvokeCode code = hit ? *hit : uia::hit_test_code::failed;
    if (code == uia::hit_test_code::delivered) {
      return click_success_result(std::string(kClickSuccessMark) + "Performed UIA Invoke at " +
                                      click_point_text(click.screen) + " for pid " + std::to_string(click.pid) + ".",
                                  "ax");
    }
    if (code != uia::hit_test_code::missed) return uia_pixel_click_refusal(point_route_uia_status(code), click.pid);
  }

  // 5. Toolkits that drop posted input get injected input.
  if (input::background_input_dropped_by_toolkit(platform, window, input::BackgroundEventKind::mouse_click)) {
    return point_route_inject(platform, context, click, window);
  }

  // 6. Posted messages.
  auto posted = point_route_post(platform, context, click, window);
  if (!posted) return contract::tool_error_result_from_string(posted.error().text);
  if (!*posted) return contract::tool_error_result_from_string(posted->error().text());
  return input::posted_click_result(click.pid, click_verb(request.count));
}

}  // namespace

ToolResult click_success_result(std::string text, std::string_view path) {
  return contract::tool_result_set_structured(contract::tool_result_text(std::move(text)),
                                              input::unverified_click_structured(path));
}

std::string click_point_text(platform::Point point) {
  return "(" + std::to_string(point.x) + "," + std::to_string(point.y) + ")";
}

ToolResult uia_pixel_click_refusal(std::string_view status, std::uint32_t pid) {
  const std::string status_text(status);
  ToolResult result = contract::tool_error_result_from_string(
      "UIA pixel click " + status_text + " for pid " + std::to_string(pid) +
      ". No fallback input was sent. The click effect is unknown; inspect the target state before another action. "
      "If the provider does not recover, retry this action with delivery_mode:\"foreground\".");
  Json escalation = Json::object();
  escalation["recommended"] = "foreground";
  escalation["reason"] =
      "the UIA provider is " + status_text + "; retry this action with delivery_mode:\"foreground\".";
  Json structured = Json::object();
  structured["uia_status"] = status_text;
  structured["path"] = "ax";
  structured["verified"] = false;
  structured["effect"] = "refused";
  structured["code"] = "background_unavailable";
  structured["suggestion"] = "Retry this action with delivery_mode:\"foreground\".";
  structured["escalation"] = std::move(escalation);
  return contract::tool_result_set_structured(std::move(result), std::move(structured));
}

ToolResult run_desktop_scope_click(const ClickEnv& env, const CallContext& context,
                                   std::shared_ptr<ClickFacilities> facilities, const Json& arguments,
                                   const std::string& session_label) {
  platform::Platform& platform = *env.platform;

  // 1-4. The typed reading, the button, the count and the modifiers.
  auto parsed = contract::inputs::parse_click_tool_arguments(arguments);
  if (auto* refused = std::get_if<ToolResult>(&parsed)) return std::move(*refused);
  const auto& input = std::get<contract::inputs::LegacyClickInput>(parsed);
  const std::string button(point_route_button_name(input.button));
  const std::uint32_t count = input.count.value_or(1);
  if (count == 0) {
    Json structured = Json::object();
    structured["code"] = "invalid_arguments";
    return contract::tool_result_set_structured(
        contract::tool_error_result_from_str("click.count must be at least 1."), std::move(structured));
  }
  const std::vector<std::string> modifiers = core::args::tool_arg_string_array(arguments, "modifier");

  // 5. The screen point, bound to a desktop capture when one is named.
  std::optional<platform::Point> screen;
  core::capture::CaptureRegistry* captures = env.state ? env.state->capture_registry.get() : nullptr;
  if (captures != nullptr) {
    auto admission = admit_capture_point(*facilities, *captures, arguments, CaptureActionTarget::of_desktop(),
                                         CapturePoint{input.x, input.y});
    if (!admission) return capture_refusal_result(admission.error());
    if (*admission) {
      auto converted = capture_point_to_i32(**admission);
      if (!converted) return capture_refusal_result(CaptureAdmissionError::message(std::move(converted.error())));
      screen = *converted;
    }
  } else if (arguments.contains("capture_id")) {
    return capture_refusal_result(CaptureAdmissionError::message("capture service is unavailable"));
  }
  if (!screen) screen = platform::Point{uia::hit_test_coordinate(input.x), uia::hit_test_coordinate(input.y)};

  // 6, 7. The top-level window under the point.
  const platform::WindowId under = platform.windows().window_from_point(*screen);
  if (!under) {
    return contract::tool_error_result_from_string("No window under screen point (" + std::to_string(screen->x) +
                                                   "," + std::to_string(screen->y) + ").");
  }
  platform::WindowId target = platform.windows().ancestor(under, platform::Ancestor::root);
  if (!target) target = under;

  // 8, 9. The cursor, then the click through the input stream.
  point_route_cursor(session_label, *screen);
  auto sent = point_route_step<input::DeliveryResult>(
      platform, context, [platform = &platform, target, point = *screen, count, button, modifiers] {
        return input::send_foreground_click(*platform, target, point.x, point.y, count, button, modifiers,
                                            input::ForegroundClickMode::ActivateKeepCursor);
      });
  if (!sent) return contract::tool_error_result_from_string(sent.error().text);
  if (!*sent) return contract::tool_error_result_from_string(sent->error().text());

  // 10. The window is named so that whoever limits applications can tell
  // whose it was.
  const bool gone = !platform.windows().is_window(target) || !platform.windows().is_visible(target);
  return click_success_result(std::string(kClickSuccessMark) + "Sent " + std::string(click_verb(count)) +
                                  " via SendInput at screen " + click_point_text(*screen) + " on HWND " +
                                  input::hwnd_text(target) + " (desktop scope)." +
                                  (gone ? " The window closed or hid." : ""),
                              "pixel");
}

ToolResult run_window_point_click(const ClickEnv& env, const CallContext& context,
                                  std::shared_ptr<ClickFacilities> facilities, WindowPointClick click) {
  point_route_cursor(click.request->session_label, click.screen);
  if (click.request->foreground()) return point_route_foreground(env, context, click);
  return point_route_background(env, context, std::move(facilities), std::move(click));
}

}  // namespace zor::driver::platform_windows::tools::click
