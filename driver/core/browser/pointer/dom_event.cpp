#include "driver/core/browser/pointer/dom_event.h"

#include <cmath>

namespace zor::driver::core::browser {

const std::string_view kDomHoverFunction =
    "function() { const o={bubbles:true,composed:true,view:this.ownerDocument.defaultView}; this.dispatchEvent(new "
    "PointerEvent('pointerover',o)); this.dispatchEvent(new PointerEvent('pointerenter',{...o,bubbles:false})); "
    "this.dispatchEvent(new MouseEvent('mouseover',o)); this.dispatchEvent(new "
    "MouseEvent('mouseenter',{...o,bubbles:false})); return true; }";

const std::string_view kDomRightClickFunction =
    "function() { const "
    "o={bubbles:true,cancelable:true,composed:true,button:2,buttons:2,view:this.ownerDocument.defaultView}; "
    "this.dispatchEvent(new PointerEvent('pointerdown',o)); this.dispatchEvent(new MouseEvent('mousedown',o)); "
    "this.dispatchEvent(new MouseEvent('mouseup',{...o,buttons:0})); this.dispatchEvent(new "
    "PointerEvent('pointerup',{...o,buttons:0})); this.dispatchEvent(new MouseEvent('contextmenu',{...o,buttons:0})); "
    "return true; }";

const std::string_view kDomDoubleClickFunction =
    "function() { const o={bubbles:true,cancelable:true,composed:true,button:0,view:this.ownerDocument.defaultView}; "
    "for (let detail=1; detail<=2; detail++) { this.dispatchEvent(new PointerEvent('pointerdown',{...o,buttons:1,"
    "detail})); this.dispatchEvent(new MouseEvent('mousedown',{...o,buttons:1,detail})); this.dispatchEvent(new "
    "MouseEvent('mouseup',{...o,buttons:0,detail})); this.dispatchEvent(new PointerEvent('pointerup',{...o,buttons:0,"
    "detail})); this.dispatchEvent(new MouseEvent('click',{...o,buttons:0,detail})); } this.dispatchEvent(new "
    "MouseEvent('dblclick',{...o,buttons:0,detail:2})); return true; }";

const std::string_view kDomScrollFunction = R"(async function(dx, dy) {
  const doc = this.ownerDocument;
  const view = doc.defaultView;
  this.dispatchEvent(new WheelEvent('wheel', {deltaX: dx, deltaY: dy, bubbles: true, cancelable: true, composed: true, view}));
  let node = this;
  while (node && node !== doc.documentElement) {
    const style = view.getComputedStyle(node);
    if (/(auto|scroll)/.test(style.overflow + style.overflowX + style.overflowY)) break;
    node = node.parentElement;
  }
  const target = node || doc.scrollingElement || doc.documentElement;
  const left = target.scrollLeft;
  const top = target.scrollTop;
  target.scrollBy(dx, dy);
  // Smooth scrolling can start after this JavaScript task returns.
  const deadline = performance.now() + 250;
  while (target.scrollLeft === left && target.scrollTop === top) {
    if (performance.now() >= deadline) return false;
    await new Promise((resolve) => view.setTimeout(resolve, 25));
  }
  target.dispatchEvent(new Event('scroll'));
  return true;
})";

const std::string_view kDomDragFunction = R"(function(destination, x, y) {
  const doc = this.ownerDocument;
  const drop = destination || doc.elementFromPoint(x, y);
  if (!drop || drop.ownerDocument !== doc) return false;
  let dataTransfer = null;
  try { dataTransfer = new DataTransfer(); } catch (e) { dataTransfer = null; }
  const o = {bubbles: true, cancelable: true, composed: true};
  this.dispatchEvent(new PointerEvent('pointerdown', {...o, button: 0, buttons: 1}));
  this.dispatchEvent(new MouseEvent('mousedown', {...o, button: 0, buttons: 1}));
  this.dispatchEvent(new DragEvent('dragstart', {...o, dataTransfer}));
  drop.dispatchEvent(new DragEvent('dragenter', {...o, dataTransfer}));
  drop.dispatchEvent(new DragEvent('dragover', {...o, dataTransfer}));
  drop.dispatchEvent(new DragEvent('drop', {...o, dataTransfer}));
  this.dispatchEvent(new DragEvent('dragend', {...o, dataTransfer}));
  drop.dispatchEvent(new MouseEvent('mouseup', {...o, button: 0, buttons: 0}));
  drop.dispatchEvent(new PointerEvent('pointerup', {...o, button: 0, buttons: 0}));
  return true;
})";

namespace {

Json dom_value_argument(Json value) { return Json::object({{"value", std::move(value)}}); }
Json dom_float_value(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

}  // namespace

Json dom_event_call_params(const BrowserPointerArgs& args, std::string_view origin_object_id,
                           const std::optional<std::string>& destination_object_id) {
  std::string_view function = kDomHoverFunction;
  Json arguments = Json::array();
  switch (args.action) {
    case BrowserPointerAction::hover: break;
    case BrowserPointerAction::right_click: function = kDomRightClickFunction; break;
    case BrowserPointerAction::double_click: function = kDomDoubleClickFunction; break;
    case BrowserPointerAction::scroll:
      function = kDomScrollFunction;
      arguments.push_back(dom_value_argument(dom_float_value(args.delta_x)));
      arguments.push_back(dom_value_argument(dom_float_value(args.delta_y)));
      break;
    case BrowserPointerAction::drag:
      function = kDomDragFunction;
      if (destination_object_id) {
        arguments.push_back(Json::object({{"objectId", *destination_object_id}}));
        arguments.push_back(dom_value_argument(nullptr));
        arguments.push_back(dom_value_argument(nullptr));
      } else {
        const auto* point = args.destination ? std::get_if<ViewportPoint>(&*args.destination) : nullptr;
        arguments.push_back(dom_value_argument(nullptr));
        arguments.push_back(dom_value_argument(point ? dom_float_value(point->x) : Json(nullptr)));
        arguments.push_back(dom_value_argument(point ? dom_float_value(point->y) : Json(nullptr)));
      }
      break;
  }
  Json params = Json::object();
  params["objectId"] = std::string(origin_object_id);
  params["functionDeclaration"] = std::string(function);
  params["arguments"] = std::move(arguments);
  params["returnByValue"] = true;
  params["awaitPromise"] = args.action == BrowserPointerAction::scroll;
  return params;
}

DomEventVerdict judge_dom_event_reply(BrowserPointerAction action, const std::expected<Json, std::string>& reply) {
  const std::string name(browser_pointer_action_name(action));
  if (!reply) return DomEventFailed{"synthetic " + name + " failed: " + reply.error()};
  if (reply->is_object() && reply->contains("exceptionDetails")) {
    return new_browser_error(BrowserRefusalKind::action_unavailable,
                             "synthetic " + name + " raised a page-side exception and delivery was not proven");
  }
  const bool returned_false = [&] {
    if (!reply->is_object()) return false;
    const auto result = reply->find("result");
    if (result == reply->end() || !result->is_object()) return false;
    const auto value = result->find("value");
    return value != result->end() && value->is_boolean() && !value->get<bool>();
  }();
  if (returned_false && action == BrowserPointerAction::scroll) {
    return new_browser_error(BrowserRefusalKind::action_unavailable,
                             "the synthetic scroll target did not move, so delivery was not proven");
  }
  if (returned_false && action == BrowserPointerAction::drag) {
    return new_browser_error(BrowserRefusalKind::wrong_target_refused,
                             "the drag destination did not resolve in the origin ref's exact document");
  }
  return DomEventDelivered{};
}

}  // namespace zor::driver::core::browser
