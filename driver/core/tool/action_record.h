#pragma once

// The action record of a call, seen from the pipeline: deriving it from a
// result's structured content when the tool set none, the contract every
// record must keep, the coded view the public projection reads, and the
// projection itself: the `ActionResult` that becomes an action's structured
// content, with its summary and the effect written in front of the tool's
// check-mark text.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "driver/contract/outputs/action_record.h"
#include "driver/contract/tool_result.h"

namespace zor::driver::core::tool {

using contract::outputs::ActionRecord;

// The delivery the call asked for: its "delivery_mode" when that is
// "foreground" or "background"; else not applicable for a desktop-scoped call
// ("scope": "desktop"); else background, as for arguments that are not an
// object.
contract::outputs::ActionDeliveryMode requested_delivery_of_arguments(const Json& arguments);

// The record of an action tool's call read from its structured content (null
// when the result has none). None for tools that are not action tools, for
// the browser tools (they keep their own records), for an unrefused
// `move_cursor`, for a route word that names no delivery path, and for a
// record that breaks the contract below.
std::optional<ActionRecord> derive_action_record(std::string_view tool, const Json& arguments,
                                                 const Json& structured);

// A record must be consistent before anything reads it: a refusal delivered
// nothing and proved nothing; a partial effect says how far it got; a
// confirmed effect rests on a read-back or a window change. Unverifiable and
// suspected-no-op records always pass.
enum class ActionRecordViolation : std::uint8_t {
  confirmed_requires_evidence,
  partial_requires_delivered_count,
  refused_cannot_have_delivery,
  refused_cannot_have_evidence,
};

// "ConfirmedRequiresEvidence", "PartialRequiresDeliveredCount",
// "RefusedCannotHaveDelivery", "RefusedCannotHaveEvidence".
std::string_view action_record_violation_name(ActionRecordViolation violation);

// The first rule the record breaks, or none.
std::optional<ActionRecordViolation> action_record_contract_violation(const ActionRecord& record);

// The coded view of a checked record that the public projection reads. The
// enumerations' positions are the codes.
enum class DeliveryPresence : std::uint8_t { mode_only, mode_and_count, none };

struct PublicEvidenceEntry {
  std::string detail;  // may be empty
  contract::outputs::ActionRecordEvidenceKind kind{};
};

struct PublicEscalation {
  contract::outputs::ActionRecordEscalationKind kind{};
  std::optional<std::string> text;
};

struct PublicActionRecord {
  // None when the record has no evidence: an empty list is never present.
  std::optional<std::vector<PublicEvidenceEntry>> evidence;
  std::optional<PublicEscalation> escalation;
  contract::outputs::ActionEffect effect{};
  contract::outputs::ActionRoute route{};
  DeliveryPresence delivery_presence = DeliveryPresence::none;
  // Unknown when there is no delivery, or a count without a mode.
  contract::outputs::ActionDeliveryMode delivery_mode = contract::outputs::ActionDeliveryMode::unknown;
  std::uint32_t delivered_count = 0;  // with `mode_and_count`
};

// The record's view, or the contract rule it breaks. A delivered count makes
// a delivery even without an actual delivery mode (its mode is then
// unknown): a count says input went out, which a refusal may not claim.
std::expected<PublicActionRecord, ActionRecordViolation> public_action_record(const ActionRecord& record);

// Turns the action record of a successful action's result into its public
// `ActionResult`, which replaces the structured content; the check-mark text
// items get the effect in front ("Partly done: …"), and the summary is the
// first text item that is not blank. The record stays on the result. Fails
// with "successful action omitted its internal execution record",
// "invalid internal execution record: " and the violated rule's name, or
// "invalid public projection: " and the broken consistency rule; on failure
// only the text items may have changed.
std::expected<void, std::string> action_result_summary_text(contract::ToolResult& result);

}  // namespace zor::driver::core::tool
