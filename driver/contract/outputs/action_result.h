#pragma once

// The structured result of every action tool, how it is read back from JSON,
// the consistency rules it must pass before it leaves the driver, and its
// JSON Schema.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "driver/contract/reading.h"

namespace zor::driver::contract::outputs {

enum class ActionEffect { confirmed, partial, unverifiable, suspected_noop, refused };
enum class ActionRoute { accessibility, synthetic_events, global_input, system_api, dom, trusted_input };
enum class ActionDeliveryMode { background, foreground, not_applicable, unknown };
enum class ActionEvidenceKind { value_readback, window_change };
enum class ActionEscalationTarget { pixel, foreground, page, session };
enum class ActionEscalationReason {
  route_unavailable,
  delivery_failed,
  effect_unconfirmed,
  suspected_noop,
  permission_required
};
enum class ActionCommit { committed, not_committed, unproven };

struct ActionDelivery {
  ActionDeliveryMode mode{};
  std::optional<std::uint32_t> delivered_count;
};

struct ActionEvidence {
  ActionEvidenceKind kind{};
  std::optional<std::string> detail;
};

struct ActionEscalation {
  ActionEscalationTarget target{};
  ActionEscalationReason reason{};
};

struct ActionError {
  std::string code;
  std::optional<std::string> hint;
};

struct ActionNextCall {
  std::string tool;
  // The arguments object as compact JSON text, members in their order.
  std::string arguments;
};

struct ActionResult {
  ActionEffect effect{};
  ActionRoute route{};
  std::optional<ActionDelivery> delivery;
  // An empty list is present, not absent.
  std::optional<std::vector<ActionEvidence>> evidence;
  std::optional<ActionEscalation> escalation;
  std::optional<std::string> summary;
  std::optional<ActionError> error;
  std::optional<ActionCommit> committed;
  std::optional<std::string> hint;
  std::optional<ActionNextCall> next_call;
  // A JSON object as compact text.
  std::optional<std::string> fast_path;
};

// Reading. Object and array forms; members the records do not name are
// refused.
Read<ActionResult> read_action_result(const Json& value);
Read<ActionDelivery> deserialize_action_delivery(const Json& value);
Read<ActionEvidence> deserialize_action_evidence(const Json& value);
Read<ActionEscalation> deserialize_action_escalation(const Json& value);
Read<std::optional<ActionError>> deserialize_action_error(const Json& value);
Read<std::optional<ActionCommit>> deserialize_action_commit(const Json& value);
Read<std::optional<ActionNextCall>> deserialize_action_next_call(const Json& value);
// Any value; an object gives its compact text, anything else fails with
// "next_call arguments must be a JSON object".
Read<std::string> deserialize_next_call_arguments(const Json& value);
// An object gives its compact text; null and every other value give none.
std::optional<std::string> deserialize_fast_path(const Json& value);

Read<ActionEffect> match_action_effect_name(const Json& value);
Read<ActionRoute> match_action_route_name(const Json& value);
Read<ActionDeliveryMode> deserialize_action_delivery_mode(const Json& value);
Read<ActionEvidenceKind> deserialize_action_evidence_kind(const Json& value);
Read<ActionEscalationTarget> deserialize_action_escalation_target(const Json& value);
Read<ActionEscalationReason> deserialize_action_escalation_reason(const Json& value);

// The consistency rules, in their order; the first broken one answers.
Verdict validate_action_result(const ActionResult& result);

// Reads `value` and applies the consistency rules: the result validator of
// every action tool.
Verdict deserialize_action_result(const Json& value);

// The JSON Schema of `ActionResult` (object schema, descriptions included,
// no "$schema" and no title).
Json action_result_json_schema();

// The JSON form of a result, as producers write it: every set field, in
// declaration order.
Json to_json(const ActionResult& result);

}  // namespace zor::driver::contract::outputs

namespace zor::driver::contract {

template <>
struct EnumNames<outputs::ActionEffect> {
  static constexpr std::array<std::string_view, 5> values{"confirmed", "partial", "unverifiable", "suspected_noop",
                                                          "refused"};
};
template <>
struct EnumNames<outputs::ActionRoute> {
  static constexpr std::array<std::string_view, 6> values{"accessibility", "synthetic_events", "global_input",
                                                          "system_api",    "dom",              "trusted_input"};
};
template <>
struct EnumNames<outputs::ActionDeliveryMode> {
  static constexpr std::array<std::string_view, 4> values{"background", "foreground", "not_applicable", "unknown"};
};
template <>
struct EnumNames<outputs::ActionEvidenceKind> {
  static constexpr std::array<std::string_view, 2> values{"value_readback", "window_change"};
};
template <>
struct EnumNames<outputs::ActionEscalationTarget> {
  static constexpr std::array<std::string_view, 4> values{"pixel", "foreground", "page", "session"};
};
template <>
struct EnumNames<outputs::ActionEscalationReason> {
  static constexpr std::array<std::string_view, 5> values{"route_unavailable", "delivery_failed", "effect_unconfirmed",
                                                          "suspected_noop", "permission_required"};
};
template <>
struct EnumNames<outputs::ActionCommit> {
  static constexpr std::array<std::string_view, 3> values{"committed", "not_committed", "unproven"};
};

}  // namespace zor::driver::contract
