#include "driver/core/browser/pointer/trusted_route.h"

#include <variant>

#include "driver/core/browser/input/trusted.h"

namespace zor::driver::core::browser {
namespace {

BrowserRefusal pointer_wrong_target(std::string_view message) {
  return new_browser_error(BrowserRefusalKind::wrong_target_refused, message);
}

BrowserRefusal pointer_trust_unavailable(std::string message) {
  return new_browser_error(BrowserRefusalKind::input_trust_unavailable, message);
}

bool pointer_same_frame(const ResolvedPointerRef& a, const ResolvedPointerRef& b) {
  return a.record.frame_kind == b.record.frame_kind && a.record.frame_key == b.record.frame_key &&
         a.record.frame_identity == b.record.frame_identity && a.session_id == b.session_id;
}

}  // namespace

std::optional<BrowserRefusal> check_drag_frames(const BrowserPointerArgs& args,
                                                const std::optional<ResolvedPointerRef>& origin,
                                                const std::optional<ResolvedPointerRef>& destination) {
  if (args.action != BrowserPointerAction::drag) return std::nullopt;
  if (!origin && destination) {
    return pointer_wrong_target(
        "a coordinate drag origin cannot prove it shares a frame with destination_ref; use two refs or two "
        "coordinate pairs");
  }
  if (origin && destination && !pointer_same_frame(*origin, *destination)) {
    return pointer_wrong_target("drag origin and destination refs must belong to the exact same live frame");
  }
  if (origin && !destination && origin->record.frame_kind != FrameKind::main) {
    return pointer_wrong_target(
        "a viewport-coordinate drag destination is only in the same provable frame as a main-frame ref; use "
        "destination_ref for iframe or OOPIF drag");
  }
  return std::nullopt;
}

std::expected<TrustedPointerPoints, BrowserRefusal> deliver_trusted_pointer(
    const BrowserPointerArgs& args, const std::optional<ResolvedPointerRef>& origin,
    const std::optional<ResolvedPointerRef>& destination, const TrustedPointerTabs& tabs, Clock& clock,
    const std::function<void(ViewportPoint)>& notice) {
  const bool drag = args.action == BrowserPointerAction::drag;
  TrustedPointerPoints points;
  if (origin) {
    auto measured = cdp_scroll_into_view(tabs.origin, origin->record.backend_node_id);
    if (!measured) return std::unexpected(std::move(measured.error()));
    points.origin = *measured;
  } else {
    points.origin = std::get<ViewportPoint>(args.origin);
  }
  if (drag && args.destination) {
    if (destination) {
      auto measured = cdp_scroll_into_view(tabs.destination, destination->record.backend_node_id);
      if (!measured) return std::unexpected(std::move(measured.error()));
      points.destination = *measured;
    } else {
      points.destination = std::get<ViewportPoint>(*args.destination);
    }
  }
  if (origin && destination) {
    // The destination's scrolling may have moved the origin.
    auto again = locate_trusted_ref_point(tabs.origin, origin->record.backend_node_id);
    if (!again) return std::unexpected(std::move(again.error()));
    points.origin = *again;
  }
  if (notice) notice(points.origin);

  if (auto on = tabs.gesture.send("Emulation.setFocusEmulationEnabled", Json::object({{"enabled", true}})); !on) {
    return std::unexpected(pointer_trust_unavailable("the target tab could not enter CDP focus emulation: " + on.error().text));
  }
  clock.sleep_for(kFocusEmulationSettle);
  if (origin) {
    if (auto proof = prove_trusted_click_point(tabs.origin, origin->record.backend_node_id, points.origin); !proof) {
      return std::unexpected(restore_focus_emulation(tabs.gesture, std::move(proof.error())));
    }
  }
  if (destination && points.destination) {
    if (auto proof = prove_trusted_click_point(tabs.destination, destination->record.backend_node_id,
                                               *points.destination);
        !proof) {
      return std::unexpected(restore_focus_emulation(tabs.gesture, std::move(proof.error())));
    }
  }
  const auto sent = dispatch_pointer_gesture(tabs.gesture, args, points.origin, points.destination);
  const auto off = tabs.gesture.send("Emulation.setFocusEmulationEnabled", Json::object({{"enabled", false}}));
  const std::string name(browser_pointer_action_name(args.action));
  if (!sent) {
    return std::unexpected(
        pointer_trust_unavailable("trusted " + name + " failed (" + sent.error().text + "); no synthetic fallback was attempted"));
  }
  if (!off) {
    BrowserRefusal refusal = pointer_trust_unavailable("trusted " + name +
                                               " was acknowledged but focus emulation could not be restored (" +
                                               off.error().text + "); delivery is unknown and must not be retried "
                                               "automatically");
    Json detail = Json::object();
    detail["delivery"] = "unknown";
    detail["retryable"] = false;
    refusal.detail = std::move(detail);
    return std::unexpected(std::move(refusal));
  }
  return points;
}

}  // namespace zor::driver::core::browser
