#pragma once

// What a browser action call returns: a finished result passes unchanged; a
// refusal becomes the refused result and, beside it, the typed action record
// of a refused action (its route, the delivery the caller asked for, what
// stopped it and the next step), which the call sequence reads like any
// other action's record. Also the record of a click that opened a page's
// JavaScript dialog.

#include <expected>
#include <optional>
#include <utility>
#include <variant>

#include "common/json.h"
#include "driver/contract/inputs/fields.h"
#include "driver/contract/outputs/action_record.h"
#include "driver/contract/tool_result.h"
#include "driver/core/browser/refusal.h"
#include "driver/core/tool/action_record.h"

namespace zor::driver::core::browser {

using contract::inputs::InputDeliveryMode;
using contract::outputs::ActionRecord;
using contract::outputs::ActionTransport;

// The record when it keeps the contract, else the rule it breaks (the
// record is dropped).
std::expected<ActionRecord, tool::ActionRecordViolation> checked_action_record(ActionRecord record);

// The delivery a browser record names: the requested mode, and the mode it
// was delivered in when it was delivered.
struct BrowserDelivery {
  std::optional<InputDeliveryMode> requested;
  std::optional<InputDeliveryMode> delivered;
};

// A click that opened a page-owned JavaScript dialog: effect unverifiable,
// the route and delivery as given (no delivered count), no evidence, the
// escalation "retry_with_page_action" with its reason.
ActionRecord dialog_blocked_click_outcome(ActionTransport route, BrowserDelivery delivery);

// The escalation of a refusal kind: "prepare_session", "refresh_page_state",
// "request_permission", or none.
std::optional<contract::outputs::ActionRecordEscalationKind> refusal_escalation(BrowserRefusalKind kind);

using BrowserBodyOutcome = std::variant<contract::ToolResult, BrowserRefusal>;

// The call's result: a finished result unchanged; a refusal as the refused
// result (`build_browser_refusal`) carrying the refused record.
contract::ToolResult browser_refusal_record(std::optional<InputDeliveryMode> requested, ActionTransport route,
                                            BrowserBodyOutcome outcome);

// The route and requested delivery the outer call reads from the raw
// arguments before the body runs: "dom_event" exactly for `input_route`
// gives the page-function route (pointer and click tools; the typing tool
// always gives the key route), and `delivery_mode` counts only when it is
// exactly "foreground" or "background".
enum class BrowserInputTool { pointer, click, type };
std::pair<ActionTransport, std::optional<InputDeliveryMode>> raw_action_route_and_delivery_mode(
    BrowserInputTool tool, const Json& arguments);

}  // namespace zor::driver::core::browser
