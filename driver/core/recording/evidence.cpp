#include "driver/core/recording/internal/evidence.h"

#include <algorithm>
#include <array>

#include "driver/contract/reading.h"

namespace zor::driver::core::recording {

// Named rather than anonymous: the library is built as one unit.
namespace evidence_detail {

using contract::enum_name;
using namespace contract::outputs;

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json phase_json(const PhaseCapture& phase, bool state_required) {
  Json phase_document = Json::object();
  phase_document["state"] = state_status_json(phase, state_required);
  phase_document["screenshot"] = capture_status_json(phase.png.has_value(), true, phase.screenshot_classification);
  return phase_document;
}

bool absent_or(const Json& object, std::string_view key, const auto& accepts) {
  const Json* value = find_member(object, key);
  return value == nullptr || accepts(*value);
}

bool is_text(const Json* value, std::string_view text) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

bool is_one(const Json& value) {
  return value.is_number_integer() && !value.is_number_float() && value.get<std::int64_t>() == 1;
}

bool is_empty_array(const Json& value) { return value.is_array() && value.empty(); }

constexpr std::array<std::string_view, 6> kSemanticTransports{
    "macos_ax_action",     "windows_uia_invoke",    "windows_uia_toggle",
    "linux_at_spi_action", "windows_uia_selection", "windows_uia_expand_collapse"};

bool arguments_name_an_element_only(const Json& arguments) {
  const Json* token = find_member(arguments, "element_token");
  if (token == nullptr || !token->is_string() || token->get_ref<const std::string&>().empty()) {
    return false;
  }
  return find_member(arguments, "x") == nullptr && find_member(arguments, "y") == nullptr &&
         absent_or(arguments, "raw", [](const Json& v) { return v.is_boolean() && !v.get<bool>(); }) &&
         absent_or(arguments, "button", [](const Json& v) { return is_text(&v, "left"); }) &&
         absent_or(arguments, "count", is_one) && absent_or(arguments, "click_count", is_one) &&
         absent_or(arguments, "modifier", is_empty_array) && absent_or(arguments, "modifiers", is_empty_array);
}

bool delivered_by_accessibility_action(const Json& truth) {
  const Json* transport = find_member(truth, "transport");
  if (transport == nullptr || !transport->is_string() ||
      std::ranges::find(kSemanticTransports, transport->get_ref<const std::string&>()) == kSemanticTransports.end()) {
    return false;
  }
  if (!is_text(find_member(truth, "route"), "accessibility")) {
    return false;
  }
  const Json* effect = find_member(truth, "effect");
  if (!is_text(effect, "confirmed") && !is_text(effect, "unverifiable")) {
    return false;
  }
  const Json* actual = find_member(truth, "actual_delivery");
  if (!is_text(actual, "background") && !is_text(actual, "foreground")) {
    return false;
  }
  const Json* requested = find_member(truth, "requested_delivery");
  if (requested == nullptr || *requested != *actual) {
    return false;
  }
  const Json* escalation = find_member(truth, "escalation");
  if (escalation == nullptr || !escalation->is_null()) {
    return false;
  }
  const Json* fallbacks = find_member(truth, "fallbacks");
  if (fallbacks == nullptr || !is_empty_array(*fallbacks)) {
    return false;
  }
  const Json* count = find_member(truth, "delivered_count");
  if (count == nullptr || !(count->is_null() || is_one(*count))) {
    return false;
  }
  const Json* attempts = find_member(truth, "attempts");
  if (attempts == nullptr || !attempts->is_array() || attempts->size() > 1) {
    return false;
  }
  for (const Json& attempt : *attempts) {
    const Json* attempt_transport = find_member(attempt, "transport");
    const Json* delivery = find_member(attempt, "delivery");
    if (attempt_transport == nullptr || *attempt_transport != *transport || delivery == nullptr ||
        *delivery != *actual) {
      return false;
    }
  }
  return true;
}

}  // namespace evidence_detail

Json action_record_to_json(const contract::outputs::ActionRecord& record) {
  using namespace evidence_detail;
  Json attempts = Json::array();
  for (const ActionAttempt& attempt : record.attempts) {
    Json item = Json::object();
    item["transport"] = enum_name(attempt.transport);
    item["delivery"] = enum_name(attempt.delivery);
    item["detail"] = optional_text(attempt.detail);
    attempts.push_back(std::move(item));
  }
  Json fallbacks = Json::array();
  for (const ActionFallback& fallback : record.fallbacks) {
    Json item = Json::object();
    item["from"] = enum_name(fallback.from);
    item["to"] = enum_name(fallback.to);
    item["reason"] = fallback.reason;
    fallbacks.push_back(std::move(item));
  }
  Json evidence = Json::array();
  for (const ActionRecordEvidence& item : record.evidence) {
    Json entry = Json::object();
    entry["kind"] = enum_name(item.kind);
    entry["detail"] = item.detail;
    evidence.push_back(std::move(entry));
  }
  Json document = Json::object();
  document["effect"] = enum_name(record.effect);
  document["transport"] = enum_name(record.transport);
  document["route"] = enum_name(action_transport_route(record.transport));
  document["requested_delivery"] = enum_name(record.requested_delivery);
  document["actual_delivery"] = record.actual_delivery ? Json(enum_name(*record.actual_delivery)) : Json(nullptr);
  document["delivered_count"] = record.delivered_count ? Json(*record.delivered_count) : Json(nullptr);
  document["attempts"] = std::move(attempts);
  document["fallbacks"] = std::move(fallbacks);
  document["evidence"] = std::move(evidence);
  if (record.escalation) {
    Json escalation = Json::object();
    escalation["kind"] = enum_name(record.escalation->kind);
    escalation["detail"] = optional_text(record.escalation->detail);
    document["escalation"] = std::move(escalation);
  } else {
    document["escalation"] = nullptr;
  }
  document["detail"] = optional_text(record.detail);
  if (record.refusal) {
    Json refusal = Json::object();
    refusal["code"] = record.refusal->code;
    refusal["hint"] = optional_text(record.refusal->hint);
    document["refusal"] = std::move(refusal);
  } else {
    document["refusal"] = nullptr;
  }
  return document;
}

Json capture_status_json(bool present, bool required, const std::optional<std::string>& classification) {
  Json status = Json::object();
  if (present) {
    status["status"] = "captured";
  } else if (required) {
    status["status"] = "unavailable";
    status["classification"] = classification.value_or("capture_failed");
  } else {
    status["status"] = "not_applicable";
    status["classification"] = "no_target_pid";
  }
  return status;
}

Json state_status_json(const PhaseCapture& phase, bool required) {
  if (required && phase.state_skipped) {
    Json status = Json::object();
    status["status"] = "not_applicable";
    status["classification"] = phase.state_classification.value_or("not_applicable");
    return status;
  }
  Json status = capture_status_json(phase.state_text.has_value(), required, phase.state_classification);
  if (phase.walk_facts && phase.walk_facts->is_object()) {
    for (const auto& [key, value] : phase.walk_facts->items()) {
      status[key] = value;
    }
  }
  if (phase.attempts > 1) {
    status["attempts"] = phase.attempts;
    status["retried_after"] = phase.retried_after;
  }
  return status;
}

Json turn_evidence_json(const PhaseCapture& before, const PhaseCapture& after, bool state_required,
                        const ClickEvidence& click, const std::optional<ClickSourceEvidence>& click_source) {
  using namespace evidence_detail;
  Json document = Json::object();
  document["schema"] = kTurnEvidenceSchema;
  document["before"] = phase_json(before, state_required);
  document["after"] = phase_json(after, state_required);
  Json click_status = Json::object();
  if (click.rendered) {
    click_status["status"] = "captured";
  } else if (click.applicable) {
    click_status["status"] = "unavailable";
    click_status["classification"] = "capture_failed";
  } else {
    click_status["status"] = "not_applicable";
    click_status["classification"] = click.classification.value_or("not_a_click_action");
  }
  click_status["source_image"] = click_source ? "click_source.png" : "before.png";
  document["click"] = std::move(click_status);
  if (click_source) {
    Json source = capture_status_json(click_source->image, true, click_source->classification);
    if (click_source->image) {
      source["source_image"] = "click_source.png";
    }
    document["click_source"] = std::move(source);
  }
  return document;
}

std::optional<std::string> write_turn_evidence(RecorderFiles& files, const std::filesystem::path& turn_dir,
                                               const PhaseCapture& before, const PhaseCapture& after,
                                               bool state_required, const ClickEvidence& click,
                                               const std::optional<ClickSourceEvidence>& click_source) {
  return write_json_file_atomic(files, turn_dir / "evidence.json",
                                turn_evidence_json(before, after, state_required, click, click_source));
}

bool is_semantic_action_without_point(const Json& action_document, bool deposited) {
  using namespace evidence_detail;
  if (deposited || !action_document.is_object()) {
    return false;
  }
  if (!is_text(find_member(action_document, "tool"), "click")) {
    return false;
  }
  const Json* failed = find_member(action_document, "result_error");
  if (failed == nullptr || !failed->is_boolean() || failed->get<bool>()) {
    return false;
  }
  if (find_member(action_document, "click_point") != nullptr ||
      find_member(action_document, "click_point_image") != nullptr) {
    return false;
  }
  const Json* arguments = find_member(action_document, "arguments");
  const Json* truth = find_member(action_document, "action_truth");
  return arguments != nullptr && arguments->is_object() && arguments_name_an_element_only(*arguments) &&
         truth != nullptr && truth->is_object() && delivered_by_accessibility_action(*truth);
}

}  // namespace zor::driver::core::recording
