#include "driver/platform-windows/tools/click/element_routes.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <utility>
#include <variant>
#include <vector>

#include "driver/core/tool/blocking_step.h"
#include "driver/platform-windows/overlay/senders.h"
#include "driver/platform-windows/tools/click/click_facilities.h"
#include "driver/platform-windows/tools/click/pointer_checks.h"
#include "driver/platform-windows/tools/click/point_routes.h"
#include "driver/platform-windows/tools/click/winui3_invoke.h"
#include "driver/platform-windows/tools/pointer_steps.h"
#include "driver/platform-windows/uia/expand_job.h"
#include "driver/platform-windows/input/foreground_settle.h"
#include "driver/platform-windows/win32/window_classification.h"

namespace zor::driver::platform_windows::tools::click {
namespace {

using contract::ToolResult;
using contract::outputs::ActionTransport;
using core::tool::BlockingStepFailure;
using core::tool::CallContext;

// Everything a route reads of its call, on the route's stack.
struct ElementRouteCall {
  const CallContext& context;
  const std::shared_ptr<ClickFacilities>& facilities;
  const ClickRequest& request;
  const ClickTarget& target;
  const ResolvedElement& element;
  std::uint32_t pid;
  const std::shared_ptr<ClickElementJobs>& jobs;

  platform::Platform& platform() const { return facilities->platform(); }
  platform::WindowId window() const { return target.window; }
};

template <class T>
std::expected<T, BlockingStepFailure> element_route_step(const ElementRouteCall& call, std::function<T()> step) {
  return core::tool::run_blocking_step<T>(call.platform().clock(), call.context.stop, call.context.deadline,
                                          std::move(step));
}

std::string element_route_hex(platform::WindowId window) { return input::hwnd_text(window).substr(2); }

ToolResult element_route_error(std::string text) { return contract::tool_error_result_from_string(std::move(text)); }

// The overlay learns the window, the cursor goes to the point (framing the
// bounds when they have an area), then acts there. Never fails the call.
void element_route_cursor(const ElementRouteCall& call, platform::Point point) {
  const std::string& label = call.request.session_label;
  overlay_note_action_window(call.platform(), label, call.window());
  std::optional<overlay::OverlayBounds> bounds;
  if (const auto& b = call.element.bounds;
      b && std::int64_t{b->right} - b->left > 0 && std::int64_t{b->bottom} - b->top > 0) {
    bounds = overlay::OverlayBounds{double(b->left), double(b->top), double(std::int64_t{b->right} - b->left),
                                    double(std::int64_t{b->bottom} - b->top)};
  }
  animate_agent_cursor_to_target(label, double(point.x), double(point.y), bounds);
  if (!label.empty()) {
    overlay::overlay_post_command(label,
                                  overlay::overlay_command::ActAt{overlay::OverlayPoint{double(point.x), double(point.y)}});
  }
}

// ---- UI Automation: expand -------------------------------------------------

ToolResult element_route_expand(const ElementRouteCall& call) {
  auto expanded = element_route_step<std::expected<void, std::string>>(
      call, [jobs = call.jobs, platform = &call.platform(), element = call.element, window = call.window(),
             pid = call.pid]() mutable {
        auto outcome = jobs->expand(*platform, element, window, pid);
        element = ResolvedElement{};
        return outcome;
      });
  if (!expanded) return element_route_error(std::move(expanded.error().text));
  if (!*expanded) return element_route_error(std::move(expanded->error()));
  return click_success_result(std::string(kClickSuccessMark) + "Expanded UIA element [" + call.element.token +
                                  "] via ExpandCollapsePattern.",
                              "uia_expand_collapse");
}

// ---- UI Automation: background ---------------------------------------------

ToolResult element_route_chromium_refusal(const ElementRouteCall& call) {
  const platform::Point point = call.element.click_point;
  const std::string message = "Element [" + call.element.token + "] resolves to " + click_point_text(point) +
                              ", which was read while window 0x" + element_route_hex(call.window()) +
                              " was minimized. Re-snapshot with get_window_state before retrying.";
  Json refusal = Json::object();
  refusal["code"] = "element_not_visible";
  refusal["message"] = message;
  Json structured = Json::object();
  structured["status"] = "refused";
  structured["code"] = "element_not_visible";
  structured["effect"] = "refused";
  structured["refusal"] = std::move(refusal);
  return contract::tool_result_set_structured(element_route_error(message), std::move(structured));
}

ToolResult element_route_chromium_post(const ElementRouteCall& call) {
  const platform::Point point = call.element.click_point;
  auto posted = element_route_step<input::BackgroundClickResult>(
      call, [jobs = call.jobs, platform = &call.platform(), element = call.element, window = call.window(), point,
             count = call.request.count, button = call.request.button]() mutable {
        auto outcome = jobs->posted_click(*platform, element, window, point, count, button);
        element = ResolvedElement{};
        return outcome;
      });
  if (!posted) return element_route_error(std::move(posted.error().text));
  if (!*posted) return element_route_error(posted->error().text());
  return input::click_result_with_route(std::string(kClickSuccessMark) + "Posted click on Chromium element [" +
                                            call.element.token + "] at screen " + click_point_text(point) +
                                            " (background, no foreground swap).",
                                        ActionTransport::windows_post_message, {});
}

// Where the element action sent the click instead: a pen tap or posted
// messages at the point, after the routes that failed.
struct ElementFallBack {
  bool inject = false;
  platform::Point point;
  const uia::ActionRoutes& failed_routes;
};

ToolResult element_route_fall_back(const ElementRouteCall& call, const ElementFallBack& fall_back) {
  const platform::Point point = fall_back.point;
  if (point != call.element.click_point) {
    capture_window_for_pointer_action(*call.facilities, call.context, call.window(), call.pid, point);
  }
  const std::string_view verb = call.request.button == "right" ? "ShowMenu" : "PostMessage click";
  auto delivered = element_route_step<input::BackgroundClickResult>(
      call, [jobs = call.jobs, platform = &call.platform(), element = call.element, window = call.window(), point,
             inject = fall_back.inject, count = call.request.count, button = call.request.button]() mutable {
        auto outcome = jobs->fallback_click(*platform, button, element, inject, window, point, count);
        element = ResolvedElement{};
        return outcome;
      });
  if (!delivered) return element_route_error(std::move(delivered.error().text));
  if (!*delivered) {
    if (fall_back.inject) {
      return input::background_click_error_result(call.platform(), call.window(),
                                                  input::BackgroundEventKind::mouse_click, delivered->error());
    }
    return element_route_error(delivered->error().text());
  }
  if (fall_back.inject) {
    return input::click_result_with_route(std::string(kClickSuccessMark) + "Injected click on [" + call.element.token +
                                              "] (screen " + click_point_text(point) +
                                              ", background, no foreground swap).",
                                          ActionTransport::windows_targeted_injection, fall_back.failed_routes);
  }
  return input::click_result_with_route(std::string(kClickSuccessMark) + "Performed " + std::string(verb) + " on [" +
                                            call.element.token + "] (screen " + click_point_text(point) + ").",
                                        ActionTransport::windows_post_message, fall_back.failed_routes);
}

ToolResult element_route_background(const ElementRouteCall& call) {
  const ClickRequest& request = call.request;
  const ResolvedElement& element = call.element;
  platform::Platform& platform = call.platform();
  const bool left = request.button == "left";

  // 1. A minimised window has no real point to click.
  if (auto refused = refuse_if_window_minimized(platform, call.window(), element.row, element.click_point,
                                                "clicking")) {
    return std::move(*refused);
  }

  // 2. WinUI 3 windows drop posted and injected input.
  if (!(left && request.count < 2)) {
    Winui3InvokeRequest winui{call.target, request.button, call.window(), request.count, call.pid};
    auto answered = double_invoke_winui3_element(call.facilities, call.context, std::move(winui));
    if (!answered) return element_route_error(std::move(answered.error().text));
    if (*answered) return std::move(**answered);
  }

  // 3. Chromium content reads a posted left single click.
  if (left && request.count == 1 && win32::is_chromium_widget_window(platform, call.window())) {
    if (element.read_while_minimized) return element_route_chromium_refusal(call);
    return element_route_chromium_post(call);
  }

  // 4. The element's own action, or where to fall back to.
  const bool allow_patterns = (left || request.button == "middle") && request.count == 1;
  using ActionAnswer = std::expected<uia::ElementActionOutcome, uia::ElementActionError>;
  auto acted = element_route_step<ActionAnswer>(
      call, [jobs = call.jobs, facilities = call.facilities, element = call.element, window = call.window(),
             point = element.click_point, mode = request.delivery_mode, allow_patterns]() mutable {
        auto outcome = jobs->element_action(*facilities, element, mode, window, point, allow_patterns);
        element = ResolvedElement{};
        return outcome;
      });
  if (!acted) return element_route_error(std::move(acted.error().text));
  if (!*acted) return element_route_error(std::move(acted->error().text));
  if (auto* done = std::get_if<uia::ElementActionPerformed>(&**acted)) {
    return input::click_result_with_route(std::move(done->summary), done->route, done->failed_routes);
  }

  // 5. The fall-back at the point the action named.
  if (auto* inject = std::get_if<uia::ElementActionInjectAtPoint>(&**acted)) {
    return element_route_fall_back(call, ElementFallBack{true, inject->point, inject->failed_routes});
  }
  const auto& post = std::get<uia::ElementActionPostAtPoint>(**acted);
  return element_route_fall_back(call, ElementFallBack{false, post.point, post.failed_routes});
}

// ---- Input stream: UI Automation foreground and MSAA ------------------------

// The click through the input stream, then (inside the same step, so that a
// stopped call still gives the foreground back) the give-back.
std::expected<input::DeliveryResult, BlockingStepFailure> element_route_send_input(const ElementRouteCall& call,
                                                                                   platform::Point point,
                                                                                   input::ForegroundClickMode mode) {
  platform::Platform& platform = call.platform();
  const platform::WindowId prior = platform.windows().foreground_window();
  return element_route_step<input::DeliveryResult>(
      call, [jobs = call.jobs, platform = &platform, element = call.element, window = call.window(), point, mode,
             modifiers = call.request.modifiers, count = call.request.count, button = call.request.button, prior,
             pid = call.pid]() mutable {
        std::optional<input::DeliveryResult> outcome;
        try {
          outcome.emplace(jobs->foreground_click(*platform, modifiers, element, window, point, count, button, mode));
        } catch (...) {
          element = ResolvedElement{};
          jobs->start_give_back(*platform, prior, pid);
          throw;
        }
        element = ResolvedElement{};
        jobs->start_give_back(*platform, prior, pid);
        return std::move(*outcome);
      });
}

ToolResult element_route_foreground(const ElementRouteCall& call) {
  const ResolvedElement& element = call.element;

  // 1. Held modifiers may have moved things: read the point again.
  platform::Point start = element.click_point;
  if (!call.request.modifiers.empty()) {
    auto reread = element_route_step<std::optional<platform::Point>>(
        call, [facilities = call.facilities, element = call.element, window = call.window()]() mutable {
          return reread_element_click_point(*facilities, std::exchange(element, ResolvedElement{}), window);
        });
    if (!reread) return element_route_error(std::move(reread.error().text));
    if (*reread) start = **reread;
  }

  // 2, 3. Only a visible point is clicked; a moved one is captured first.
  // Scrolling into view may take many steps: a blocking step of the call.
  using Visible = std::expected<platform::Point, ToolResult>;
  auto checked = element_route_step<Visible>(
      call, [facilities = call.facilities, element = call.element, window = call.window(), start]() mutable {
        auto visible = check_element_visible(*facilities, element, window, element.row, start, "a foreground click");
        element = ResolvedElement{};
        return visible;
      });
  if (!checked) return element_route_error(std::move(checked.error().text));
  if (!*checked) return std::move(checked->error());
  const platform::Point point = **checked;
  if (point != start) capture_window_for_pointer_action(*call.facilities, call.context, call.window(), call.pid, point);

  // 4-6. The click, then the give-back.
  auto sent = element_route_send_input(call, point, input::ForegroundClickMode::Activate);
  if (!sent) return element_route_error(std::move(sent.error().text));
  if (!*sent) return element_route_error(sent->error().text());
  return click_success_result(std::string(kClickSuccessMark) + "Performed SendInput click on [" + element.token +
                                  "] at screen " + click_point_text(point) + " (delivery_mode:foreground).",
                              "pixel");
}

std::string element_route_role_text(std::optional<std::int32_t> role) {
  return role ? "Some(" + std::to_string(*role) + ")" : std::string("None");
}

ToolResult element_route_msaa(const ElementRouteCall& call) {
  const ResolvedElement& element = call.element;
  const bool expand = call.request.action == "expand";

  // 1, 2. The point: the dropdown half of a split button on "expand".
  platform::Point point = element.click_point;
  if (expand) {
    if (!msaa_role_is_dropdown(element.msaa_role)) {
      return element_route_error("action:\"expand\" requested for MSAA element [" + element.token +
                                 "] but its role (" + element_route_role_text(element.msaa_role) +
                                 ") is not a dropdown button. Use action:\"invoke\" or omit the action arg.");
    }
    if (!element.bounds) {
      return element_route_error("MSAA element [" + element.token +
                                 "] has no cached rect — cannot dispatch action:\"expand\". Re-run get_window_state "
                                 "to refresh the cache.");
    }
    point = msaa_dropdown_point(*element.bounds);
  }

  // 3. Bounds from a minimised window must be shown to hold first.
  if (element.read_while_minimized) {
    auto visible = check_element_visible(*call.facilities, element, call.window(), element.row, point, "clicking");
    if (!visible) return std::move(visible.error());
    point = *visible;
  }

  // 4-6. The cursor, the click through the input stream (MSAA objects have
  // no pattern to call, so even background delivery takes it, without
  // activating), then the give-back.
  element_route_cursor(call, point);
  const auto mode =
      call.request.foreground() ? input::ForegroundClickMode::Activate : input::ForegroundClickMode::NoActivate;
  auto sent = element_route_send_input(call, point, mode);
  if (!sent) return element_route_error(std::move(sent.error().text));
  if (!*sent) return element_route_error(sent->error().text());
  return click_success_result(std::string(kClickSuccessMark) + "Performed SendInput click on MSAA [" +
                                  element.token + "] " + (expand ? "dropdown" : "press") + " half at " +
                                  click_point_text(point) + ".",
                              "msaa");
}

ToolResult element_route_uia(const ElementRouteCall& call) {
  element_route_cursor(call, call.element.click_point);
  if (call.request.action == "expand") return element_route_expand(call);
  if (call.request.foreground()) return element_route_foreground(call);
  return element_route_background(call);
}

uia::ElementActionDeliveryMode element_action_mode(ClickDeliveryMode mode) {
  switch (mode) {
    case ClickDeliveryMode::background:
      return uia::ElementActionDeliveryMode::background;
    case ClickDeliveryMode::foreground:
      return uia::ElementActionDeliveryMode::foreground;
    case ClickDeliveryMode::unspecified:
      break;
  }
  return uia::ElementActionDeliveryMode::unnamed;
}

std::int32_t element_route_saturate(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                             std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

bool msaa_role_is_dropdown(std::optional<std::int32_t> role) {
  static constexpr std::array<std::int32_t, 4> kDropdownRoles{56, 57, 58, 62};
  return role && std::ranges::find(kDropdownRoles, *role) != kDropdownRoles.end();
}

platform::Point msaa_dropdown_point(const platform::Rect& bounds) {
  return platform::Point{element_route_saturate(std::int64_t{bounds.right} - 4),
                         element_route_saturate((std::int64_t{bounds.top} + bounds.bottom) / 2)};
}

std::expected<void, std::string> ClickElementJobs::expand(platform::Platform& platform, const ResolvedElement& element,
                                                          platform::WindowId window, std::uint32_t) {
  const platform::ElementRef* uia = element.uia_element();
  return uia::uia_expand_element_job(platform, uia::ExpandRequest{.element = uia != nullptr ? *uia : platform::ElementRef{},
                                                                 .cached = element.in_cache(),
                                                                 .msaa = element.msaa,
                                                                 .row = element.row,
                                                                 .window = window});
}

std::expected<uia::ElementActionOutcome, uia::ElementActionError> ClickElementJobs::element_action(
    ClickFacilities& facilities, const ResolvedElement& element, ClickDeliveryMode mode, platform::WindowId window,
    platform::Point point, bool allow_patterns) {
  const platform::ElementRef* uia = element.uia_element();
  uia::ElementActionRequest request{.element = uia != nullptr ? *uia : platform::ElementRef{},
                                    .read_while_minimized = element.read_while_minimized,
                                    .window = window,
                                    .element_index = element.row,
                                    .point = point,
                                    .allow_patterns = allow_patterns,
                                    .delivery_mode = element_action_mode(mode)};
  return uia::element_action_job(facilities.platform(), std::move(request), [&](platform::Point at) {
    return check_element_visible(facilities, element, window, element.row, at, "clicking");
  });
}

input::BackgroundClickResult ClickElementJobs::posted_click(platform::Platform& platform, const ResolvedElement&,
                                                            platform::WindowId window, platform::Point point,
                                                            std::uint64_t count, std::string_view button) {
  return input::post_message_click(platform, window, point, count, button);
}

input::BackgroundClickResult ClickElementJobs::fallback_click(platform::Platform& platform, std::string_view button,
                                                              const ResolvedElement&, bool inject,
                                                              platform::WindowId window, platform::Point point,
                                                              std::uint64_t count) {
  if (inject) return input::inject_click_screen(platform, window, point, count, button);
  return input::post_message_click(platform, window, point, count, button);
}

input::DeliveryResult ClickElementJobs::foreground_click(platform::Platform& platform,
                                                         std::span<const std::string> modifiers,
                                                         const ResolvedElement&, platform::WindowId window,
                                                         platform::Point point, std::uint64_t count,
                                                         std::string_view button, input::ForegroundClickMode mode) {
  const auto count32 =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
  return input::send_foreground_click(platform, window, point.x, point.y, count32, button, modifiers, mode);
}

void ClickElementJobs::start_give_back(platform::Platform& platform, platform::WindowId prior, std::uint32_t pid) {
  input::foreground_guard_task(platform, prior, pid);
}

ToolResult ElementRoutes::run(ClickElementCall call) const {
  if (!call.target.element || call.context == nullptr || call.request == nullptr || !call.facilities) {
    return element_route_error("click: the element target is incomplete.");
  }
  const ElementRouteCall route{*call.context, call.facilities,    *call.request, call.target,
                               *call.target.element, call.pid, jobs_};
  if (route.element.msaa) return element_route_msaa(route);
  return element_route_uia(route);
}

}  // namespace zor::driver::platform_windows::tools::click
