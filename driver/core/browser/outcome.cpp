#include "driver/core/browser/outcome.h"

#include <cstdlib>
#include <cstdio>

namespace zor::driver::core::browser {

namespace outputs = contract::outputs;

namespace {

outputs::ActionDeliveryMode outcome_delivery_mode(std::optional<InputDeliveryMode> mode) {
  if (!mode) return outputs::ActionDeliveryMode::not_applicable;
  return *mode == InputDeliveryMode::foreground ? outputs::ActionDeliveryMode::foreground
                                                : outputs::ActionDeliveryMode::background;
}

// A record built from fixed values that breaks the contract is a broken
// invariant of this file, never a caller's fault.
ActionRecord must_keep_contract(ActionRecord record, const char* invariant) {
  auto checked = checked_action_record(std::move(record));
  if (!checked) {
    std::fprintf(stderr, "zor: %s\n", invariant);
    std::abort();
  }
  return std::move(*checked);
}

}  // namespace

std::expected<ActionRecord, tool::ActionRecordViolation> checked_action_record(ActionRecord record) {
  if (const auto violation = tool::action_record_contract_violation(record)) return std::unexpected(*violation);
  return record;
}

ActionRecord dialog_blocked_click_outcome(ActionTransport route, BrowserDelivery delivery) {
  ActionRecord record;
  record.effect = outputs::ActionEffect::unverifiable;
  record.transport = route;
  record.requested_delivery = outcome_delivery_mode(delivery.requested);
  if (delivery.delivered) record.actual_delivery = outcome_delivery_mode(delivery.delivered);
  record.escalation = outputs::ActionRecordEscalation{
      outputs::ActionRecordEscalationKind::retry_with_page_action,
      "the click opened a page-owned JavaScript dialog; resolve it with browser_dialog, then refresh page state"};
  return must_keep_contract(std::move(record), "a dialog-blocked browser action record satisfies the stable contract");
}

std::optional<outputs::ActionRecordEscalationKind> refusal_escalation(BrowserRefusalKind kind) {
  using K = BrowserRefusalKind;
  using E = outputs::ActionRecordEscalationKind;
  switch (kind) {
    case K::route_unavailable:
    case K::requires_setup:
    case K::endpoint_owner_mismatch:
    case K::reconnect_exhausted:
      return E::prepare_session;
    case K::binding_ambiguous:
    case K::binding_stale:
    case K::wrong_target_refused:
    case K::tab_required:
    case K::tab_not_found:
    case K::ref_stale:
    case K::input_trust_unavailable:
    case K::action_unavailable:
      return E::refresh_page_state;
    case K::consent_required:
    case K::consent_revoked:
    case K::origin_outside_scope:
      return E::request_permission;
    case K::input_incomplete:
    case K::background_unavailable:
      break;
  }
  return std::nullopt;
}

contract::ToolResult browser_refusal_record(std::optional<InputDeliveryMode> requested, ActionTransport route,
                                            BrowserBodyOutcome outcome) {
  if (auto* finished = std::get_if<contract::ToolResult>(&outcome)) return std::move(*finished);
  const BrowserRefusal& refusal = std::get<BrowserRefusal>(outcome);
  auto result = build_browser_refusal(refusal);
  ActionRecord record;
  record.effect = outputs::ActionEffect::refused;
  record.transport = route;
  record.requested_delivery = outcome_delivery_mode(requested);
  record.refusal = outputs::ActionRefusal{std::string(browser_refusal_code(refusal.kind)), refusal.message};
  if (const auto next = refusal_escalation(refusal.kind)) {
    record.escalation = outputs::ActionRecordEscalation{*next, std::nullopt};
  }
  result.action_record = must_keep_contract(std::move(record), "a browser refusal record satisfies the stable contract");
  return result;
}

std::pair<ActionTransport, std::optional<InputDeliveryMode>> raw_action_route_and_delivery_mode(
    BrowserInputTool tool, const Json& arguments) {
  ActionTransport route = ActionTransport::browser_cdp_input_key;
  if (tool != BrowserInputTool::type) {
    const Json* input_route = find_member(arguments, "input_route");
    const bool dom = input_route != nullptr && input_route->is_string() &&
                     input_route->get_ref<const std::string&>() == "dom_event";
    route = dom ? ActionTransport::browser_cdp_runtime_function : ActionTransport::browser_cdp_input_mouse;
  }
  std::optional<InputDeliveryMode> mode;
  if (const Json* given = find_member(arguments, "delivery_mode"); given != nullptr && given->is_string()) {
    const auto& text = given->get_ref<const std::string&>();
    if (text == "foreground") mode = InputDeliveryMode::foreground;
    if (text == "background") mode = InputDeliveryMode::background;
  }
  return {route, mode};
}

}  // namespace zor::driver::core::browser
