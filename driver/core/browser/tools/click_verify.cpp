#include "driver/core/browser/tools/click_verify.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "driver/core/browser/input/tab_session.h"

namespace zor::driver::core::browser {
namespace {

namespace outputs = contract::outputs;

outputs::ActionDeliveryMode click_delivery_of(std::optional<InputDeliveryMode> mode) {
  if (!mode) return outputs::ActionDeliveryMode::not_applicable;
  return *mode == InputDeliveryMode::foreground ? outputs::ActionDeliveryMode::foreground
                                                : outputs::ActionDeliveryMode::background;
}

}  // namespace

std::expected<Json, CdpCommandError> cdp_send_command_with_timeout(CdpConnection& connection, std::string_view method,
                                                                   const Json& params, std::string_view session_id,
                                                                   Clock::Steady deadline, const CdpCallWait& call) {
  CdpCallWait bounded{call.stop, call.deadline ? std::min(*call.deadline, deadline) : deadline};
  return cdp_send_command(connection, method, params, session_id, kTabCommandTimeout, bounded);
}

std::optional<Json> read_bounded_page_state(CdpConnection& connection, std::string_view session_id,
                                            std::string_view object_id, std::chrono::nanoseconds bound,
                                            const CdpCallWait& call) {
  Json params = Json::object();
  params["objectId"] = std::string(object_id);
  params["functionDeclaration"] = std::string(kClickPageStateFunction);
  params["returnByValue"] = true;
  const Clock::Steady deadline = connection.clock().now() + bound;
  const auto reply =
      cdp_send_command_with_timeout(connection, "Runtime.callFunctionOn", params, session_id, deadline, call);
  if (!reply) return std::nullopt;
  const Json* result = find_member(*reply, "result");
  const Json* value = find_member(result, "value");
  if (value == nullptr || !value->is_object()) return std::nullopt;
  return *value;
}

bool page_states_differ(const Json& before, const Json& after) {
  if (!before.is_object() || !after.is_object()) return before != after;
  if (before.size() != after.size()) return true;
  for (const auto& [key, value] : before.items()) {
    const Json* other = find_member(after, key);
    if (other == nullptr) return true;
    // Same type and same value: 1 and 1.0 are different values here.
    if (value.type() != other->type() || value != *other) return true;
  }
  return false;
}

ClickVerificationFlags click_outcome_flags(ClickOutcome outcome) {
  switch (outcome) {
    case ClickOutcome::outside_change: return {true, true, 0};
    case ClickOutcome::target_changed: return {true, false, 0};
    case ClickOutcome::target_unchanged: return {true, false, 2};
    case ClickOutcome::readback_unavailable: break;
  }
  return {false, false, 2};
}

ClickOutcome click_outcome_of(const ClickVerificationFlags& flags) {
  if (!flags.observed) return ClickOutcome::readback_unavailable;
  if (flags.outside) return ClickOutcome::outside_change;
  return flags.unverified == 0 ? ClickOutcome::target_changed : ClickOutcome::target_unchanged;
}

ClickVerificationFlags await_target_state_change(const std::optional<Json>& before, const PageStateReader& read,
                                                 Clock& clock) {
  if (!before) return click_outcome_flags(ClickOutcome::readback_unavailable);
  const Clock::Steady start = clock.now();
  for (;;) {
    const auto after = read(kPageStateReadAfter);
    if (!after) return click_outcome_flags(ClickOutcome::readback_unavailable);
    if (page_states_differ(*before, *after)) return click_outcome_flags(ClickOutcome::target_changed);
    clock.sleep_for(kClickVerificationPause);
    if (clock.now() - start >= kClickVerificationWindow) return click_outcome_flags(ClickOutcome::target_unchanged);
  }
}

std::string click_outcome_summary(ClickOutcome outcome, std::string_view prefix) {
  std::string text(prefix);
  switch (outcome) {
    case ClickOutcome::outside_change: return text + "; its own handlers changed the page outside the target";
    case ClickOutcome::target_changed: return text + "; bounded semantic readback confirmed a target-state change";
    case ClickOutcome::target_unchanged:
      return text +
             "; bounded semantic target state remained unchanged; application effect is unverifiable. Refresh page "
             "state and verify the expected postcondition";
    case ClickOutcome::readback_unavailable: break;
  }
  return text +
         "; application effect not verified because semantic target readback was unavailable. Refresh page state "
         "and verify the expected postcondition";
}

ActionRecord click_effect_record(const ClickVerificationFlags& flags, std::optional<InputDeliveryMode> requested,
                                 ActionTransport route, InputDeliveryMode delivered) {
  ActionRecord record;
  record.transport = route;
  record.requested_delivery = click_delivery_of(requested);
  record.actual_delivery = click_delivery_of(delivered);
  const auto evidence = [&](std::string detail) {
    record.evidence.push_back(outputs::ActionRecordEvidence{outputs::ActionRecordEvidenceKind::browser_readback,
                                                            std::move(detail)});
  };
  const auto escalate = [&](std::string reason) {
    record.escalation = outputs::ActionRecordEscalation{outputs::ActionRecordEscalationKind::retry_with_page_action,
                                                        std::move(reason)};
  };
  switch (click_outcome_of(flags)) {
    case ClickOutcome::outside_change:
      record.effect = outputs::ActionEffect::confirmed;
      evidence("the click's own handlers changed the page outside the target");
      break;
    case ClickOutcome::target_changed:
      record.effect = outputs::ActionEffect::confirmed;
      evidence("bounded semantic target state changed");
      break;
    case ClickOutcome::target_unchanged:
      record.effect = outputs::ActionEffect::unverifiable;
      evidence("bounded semantic target state remained unchanged");
      escalate("bounded semantic target state remained unchanged; application effect is unverifiable");
      break;
    case ClickOutcome::readback_unavailable:
      record.effect = outputs::ActionEffect::unverifiable;
      escalate("semantic target readback was unavailable");
      break;
  }
  auto checked = checked_action_record(std::move(record));
  if (!checked) {
    std::fprintf(stderr, "zor: %s\n", "DOM click action record must satisfy the stable contract");
    std::abort();
  }
  return std::move(*checked);
}

}  // namespace zor::driver::core::browser
