#pragma once

// The dom_event route of browser_pointer: one function run inside the page
// on the origin ref's element, dispatching synthetic events built by the
// page's own constructors (the page sees them as untrusted). Nothing is
// sent to the browser window. For a scroll the function also scrolls the
// nearest scrollable ancestor and waits up to 250 ms for it to move.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/json.h"
#include "driver/core/browser/input/pointer_args.h"
#include "driver/core/browser/refusal.h"

namespace zor::driver::core::browser {

extern const std::string_view kDomHoverFunction;
extern const std::string_view kDomRightClickFunction;
extern const std::string_view kDomDoubleClickFunction;
extern const std::string_view kDomScrollFunction;
extern const std::string_view kDomDragFunction;

// The Runtime.callFunctionOn parameters for the origin element's object
// id: the action's function and arguments (a drag to a ref names the
// destination's object id), "returnByValue" true, "awaitPromise" true for
// scroll only.
Json dom_event_call_params(const BrowserPointerArgs& args, std::string_view origin_object_id,
                           const std::optional<std::string>& destination_object_id);

// How a reply ends the route: delivered, a refusal, or a failed call whose
// text is given.
struct DomEventDelivered {
  bool operator==(const DomEventDelivered&) const = default;
};
struct DomEventFailed {
  std::string text;
  bool operator==(const DomEventFailed&) const = default;
};
using DomEventVerdict = std::variant<DomEventDelivered, BrowserRefusal, DomEventFailed>;

// `reply` is the command's result, or its error text.
DomEventVerdict judge_dom_event_reply(BrowserPointerAction action, const std::expected<Json, std::string>& reply);

}  // namespace zor::driver::core::browser
