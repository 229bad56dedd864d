#include "driver/core/browser/pointer/run.h"

#include <variant>

#include "driver/core/browser/cdp_call.h"
#include "driver/core/browser/engine/frames.h"
#include "driver/core/browser/engine/revalidate.h"
#include "driver/core/browser/gates.h"
#include "driver/core/browser/input/trusted.h"
#include "driver/core/browser/pointer/dom_event.h"
#include "driver/core/browser/pointer/outcome.h"
#include "driver/core/browser/pointer/trusted_route.h"
#include "driver/core/browser/result_fields.h"
#include "driver/core/browser/tools/frame.h"

namespace zor::driver::core::browser {
namespace {


BrowserFrameKind pointer_frame_kind_of(FrameKind kind) {
  switch (kind) {
    case FrameKind::iframe: return BrowserFrameKind::iframe;
    case FrameKind::oopif: return BrowserFrameKind::oopif;
    case FrameKind::main: break;
  }
  return BrowserFrameKind::main;
}

BrowserInputKind pointer_input_kind_of(BrowserPointerAction action) {
  return static_cast<BrowserInputKind>(static_cast<std::uint8_t>(action) + 2);
}

}  // namespace

BrowserBodyOutcome run_browser_pointer(BrowserEngine& engine, const tool::CallContext& call, Json arguments) {
  auto target_id = require_string_argument(arguments, "target_id");
  if (!target_id) return std::move(target_id.error());
  auto tab_id = require_string_argument(arguments, "tab_id");
  if (!tab_id) return std::move(tab_id.error());
  auto session = require_explicit_browser_session(arguments);
  if (!session) return std::move(session.error());
  auto parsed = parse_browser_pointer_args(arguments);
  if (!parsed) return contract::tool_error_result_from_string(std::move(parsed.error()));
  const BrowserPointerArgs& args = *parsed;
  BrowserToolState& state = *engine.state;

  auto held = hold_bound_tab(
      engine, call, *session, *target_id, *tab_id,
      new_browser_error(BrowserRefusalKind::input_incomplete, "the call was stopped before the tab was free"));
  if (!held) return std::move(held.error());
  RevalidatedBinding* binding = &held->binding;
  const bool trusted = args.input_route == BrowserInputRoute::trusted;
  if (trusted && args.delivery_mode != contract::inputs::InputDeliveryMode::foreground) {
    if (auto refusal = browser_route_refusal_detail(engine.state, binding->window.window_id)) return *refusal;
  }

  const BoundTab bound = binding->bound_tab();
  const CdpCallWait wait = cdp_call_wait(call);
  auto resolve = [&](const PointerTarget& target) -> std::expected<std::optional<ResolvedPointerRef>, BrowserRefusal> {
    const auto* ref = std::get_if<PageRefTarget>(&target);
    if (!ref) return std::optional<ResolvedPointerRef>{};
    auto resolved = resolve_pointer_ref(*state.store, *session, *target_id, *tab_id, ref->ref, args.action,
                                        [&](const PageRefRecord& record) {
                                          return revalidate_ref_frame(*state.store, *session, *target_id, *tab_id,
                                                                      bound, ref_frame_locator(record), wait);
                                        });
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    return std::optional(std::move(*resolved));
  };
  auto origin = resolve(args.origin);
  if (!origin) return std::move(origin.error());
  std::optional<ResolvedPointerRef> destination;
  if (args.destination) {
    auto found = resolve(*args.destination);
    if (!found) return std::move(found.error());
    destination = std::move(*found);
  }
  if (auto refusal = check_drag_frames(args, *origin, destination)) return *refusal;

  CdpConnection& connection = *binding->connection;
  auto session_of = [&](const std::optional<ResolvedPointerRef>& ref) {
    return ref && !ref->session_id.empty() ? ref->session_id : binding->page_session_id;
  };
  CdpTabSession page(connection, binding->page_session_id, wait);
  CdpTabSession gesture(connection, session_of(*origin), wait);
  CdpTabSession destination_tab(connection, session_of(destination), wait);
  InputBindingView view;
  view.page_session_id = binding->page_session_id;
  view.frame_x = binding->window.left;
  view.frame_y = binding->window.top;
  view.frame_width = binding->window.width;
  view.frame_height = binding->window.height;
  view.binding_text = binding->target.target_id;
  view.window_number = binding->window.window_id;
  view.page = &page;
  const auto [route, requested] = raw_action_route_and_delivery_mode(BrowserInputTool::pointer, arguments);
  const std::string name(browser_pointer_action_name(args.action));

  PointerOutcomeParts parts;
  parts.target_id = *target_id;
  parts.tab_id = *tab_id;
  if (*origin) {
    parts.origin_ref = (*origin)->ref;
    parts.frame = pointer_frame_kind_of((*origin)->record.frame_kind);
  }
  if (destination) parts.destination_ref = destination->ref;

  contract::ToolResult result;
  if (trusted) {
    auto points = deliver_trusted_pointer(args, *origin, destination, {gesture, gesture, destination_tab}, state.clock,
                                          [&](ViewportPoint point) {
                                            report_browser_input_point(*session, gesture, point, *state.platform, view,
                                                                       pointer_input_kind_of(args.action));
                                          });
    if (!points) return std::move(points.error());
    parts.origin_point = points->origin;
    parts.destination_point = points->destination;
    result = contract::tool_result_text("dispatched trusted " + name + " in " + binding->tab.tab_id);
    result.action_record = pointer_gesture_action_record(route, requested, args.delivery_mode);
  } else {
    auto object = resolve_ref_object(gesture, (*origin)->record.backend_node_id);
    if (!object) return std::move(object.error());
    if (auto point = scroll_ref_into_view(gesture, (*origin)->record.backend_node_id)) {
      report_browser_input_point(*session, gesture, *point, *state.platform, view, pointer_input_kind_of(args.action));
    }
    std::optional<std::string> destination_object;
    if (destination && args.action == BrowserPointerAction::drag) {
      auto found = resolve_ref_object(destination_tab, destination->record.backend_node_id);
      if (!found) return std::move(found.error());
      destination_object = std::move(*found);
    }
    auto reply = gesture.send("Runtime.callFunctionOn", dom_event_call_params(args, *object, destination_object));
    const auto verdict = judge_dom_event_reply(
        args.action, reply ? std::expected<Json, std::string>(*reply) : std::unexpected(reply.error().text));
    if (const auto* failed = std::get_if<DomEventFailed>(&verdict)) return contract::tool_error_result_from_string(failed->text);
    if (const auto* refusal = std::get_if<BrowserRefusal>(&verdict)) return *refusal;
    result = contract::tool_result_text("dispatched synthetic " + name + " in " + binding->tab.tab_id);
    result.action_record =
        pointer_gesture_action_record(route, requested, contract::inputs::InputDeliveryMode::background);
  }
  result.structured_content = serialize_browser_action_outcome(args, parts);
  return result;
}

}  // namespace zor::driver::core::browser
