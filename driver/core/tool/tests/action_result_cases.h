#pragma once

// The cases of the public action result: a finished action's result with its
// action record, and what `action_result_summary_text` makes of it. The unit
// test compares every projection byte for byte; the peer dump hands the
// successful ones to ajv with the tool's published output schema.

#include <string>
#include <utility>
#include <vector>

#include "driver/contract/outputs/action_record.h"
#include "driver/contract/tool_result.h"

namespace zor::driver::core::tool::action_cases {

struct SummaryCase {
  std::string label;
  std::string tool;
  contract::ToolResult result;
  // Compact JSON of the structured content on success; empty when the case
  // fails.
  std::string structured;
  std::string failure;
  // The text items afterwards, when the case checks them.
  std::vector<std::string> texts;
};

namespace summary_cases {

using namespace contract::outputs;

inline ActionRecord record(ActionEffect effect, ActionTransport transport,
                           std::optional<ActionDeliveryMode> actual = std::nullopt) {
  ActionRecord out;
  out.effect = effect;
  out.transport = transport;
  out.actual_delivery = actual;
  return out;
}

inline contract::ToolResult with_texts(std::vector<std::string> texts, ActionRecord action) {
  contract::ToolResult result;
  for (auto& text : texts) {
    result.content.push_back(contract::TextContent{std::move(text), std::nullopt});
  }
  // What the tool wrote is replaced by the projection.
  result.structured_content = Json{{"effect", "whatever"}, {"route", "SendInput"}};
  result.action_record = std::move(action);
  return result;
}

inline const std::string kMark = "\xE2\x9C\x85";  // U+2705

}  // namespace summary_cases

inline std::vector<SummaryCase> action_result_summary_cases() {
  using namespace summary_cases;
  using Effect = ActionEffect;
  using T = ActionTransport;
  using Mode = ActionDeliveryMode;
  std::vector<SummaryCase> cases;
  const auto ok = [&](std::string label, std::string tool, contract::ToolResult result, std::string structured,
                      std::vector<std::string> texts = {}) {
    cases.push_back({std::move(label), std::move(tool), std::move(result), std::move(structured), {},
                     std::move(texts)});
  };
  const auto fails = [&](std::string label, std::string tool, contract::ToolResult result, std::string failure,
                         std::vector<std::string> texts = {}) {
    cases.push_back({std::move(label), std::move(tool), std::move(result), {}, std::move(failure),
                     std::move(texts)});
  };

  {
    auto r = record(Effect::confirmed, T::windows_uia_invoke, Mode::background);
    r.evidence = {{ActionRecordEvidenceKind::window_change, "dialog \"Save\" opened"},
                  {ActionRecordEvidenceKind::accessibility_readback, ""}};
    ok("confirmed_two_evidence", "click", with_texts({kMark + " Clicked OK"}, r),
       R"({"effect":"confirmed","route":"accessibility","delivery":{"mode":"background"},)"
       R"("evidence":[{"kind":"window_change","detail":"dialog \"Save\" opened"},{"kind":"value_readback"}],)"
       R"("summary":")" + kMark + R"( Clicked OK"})",
       {kMark + " Clicked OK"});
  }
  {
    // Every kind but a window change reads as a value read back.
    auto r = record(Effect::confirmed, T::browser_cdp_runtime_function, Mode::foreground);
    r.evidence = {{ActionRecordEvidenceKind::browser_readback, "b"},
                  {ActionRecordEvidenceKind::value_readback, "v"},
                  {ActionRecordEvidenceKind::native_api_result, "n"},
                  {ActionRecordEvidenceKind::operator_observation, ""}};
    ok("confirmed_evidence_kinds", "set_value", with_texts({"Set."}, r),
       R"({"effect":"confirmed","route":"dom","delivery":{"mode":"foreground"},"evidence":[)"
       R"({"kind":"value_readback","detail":"b"},{"kind":"value_readback","detail":"v"},)"
       R"({"kind":"value_readback","detail":"n"},{"kind":"value_readback"}],"summary":"Set."})");
  }
  {
    auto r = record(Effect::partial, T::windows_send_input, Mode::foreground);
    r.delivered_count = 5;
    ok("partial_check_mark_spaces", "type_text", with_texts({kMark + "   Done"}, r),
       R"({"effect":"partial","route":"global_input","delivery":{"mode":"foreground","delivered_count":5},)"
       R"("summary":"Partly done: Done"})",
       {"Partly done: Done"});
  }
  {
    // Unicode white space after the mark goes too (tab, em space,
    // ideographic space); trailing space stays.
    auto r = record(Effect::partial, T::windows_post_message, Mode::background);
    r.delivered_count = 0;
    ok("partial_check_mark_alone", "type_text_chars",
       with_texts({kMark, kMark + "\t\xE2\x80\x83\xE3\x80\x80typed 0 of 4 ", "no mark " + kMark}, r),
       R"({"effect":"partial","route":"synthetic_events","delivery":{"mode":"background","delivered_count":0},)"
       R"("summary":"Partly done: "})",
       {"Partly done: ", "Partly done: typed 0 of 4 ", "no mark " + kMark});
  }
  {
    auto r = record(Effect::unverifiable, T::windows_targeted_injection, Mode::background);
    ok("unverifiable_prefix", "click", with_texts({" \xC2\xA0\n", kMark + " Clicked at (10, 20)"}, r),
       R"({"effect":"unverifiable","route":"global_input","delivery":{"mode":"background"},)"
       R"j("summary":"Sent, effect not verified: Clicked at (10, 20)"})j",
       {" \xC2\xA0\n", "Sent, effect not verified: Clicked at (10, 20)"});
  }
  {
    // The summary is the first text that is not blank, untrimmed.
    auto r = record(Effect::unverifiable, T::linux_x_test, Mode::unknown);
    r.commit = ActionCommit::unproven;
    contract::ToolResult result = with_texts({"", "  pressed Enter\n"}, r);
    result.content.insert(result.content.begin(), contract::new_png_image_content("iVBORw0KGgo="));
    ok("summary_untrimmed", "press_key", std::move(result),
       R"({"effect":"unverifiable","route":"global_input","delivery":{"mode":"unknown"},)"
       R"("summary":"  pressed Enter\n","committed":"unproven"})");
  }
  {
    // A count without a mode is still a delivery, of unknown mode.
    auto r = record(Effect::unverifiable, T::macos_cg_event_pid);
    r.delivered_count = 3;
    ok("count_without_mode", "type_text", with_texts({"typed"}, r),
       R"({"effect":"unverifiable","route":"synthetic_events","delivery":{"mode":"unknown","delivered_count":3},)"
       R"("summary":"typed"})");
  }
  {
    auto r = record(Effect::unverifiable, T::agent_cursor_overlay);
    contract::ToolResult result;
    result.content.push_back(contract::new_png_image_content("iVBORw0KGgo="));
    result.content.push_back(contract::new_jpeg_image_content("/9j/4AAQ"));
    result.action_record = r;
    ok("images_only", "drag", std::move(result), R"({"effect":"unverifiable","route":"synthetic_events"})");
  }
  {
    auto r = record(Effect::suspected_noop, T::windows_uia_invoke, Mode::background);
    r.escalation = ActionRecordEscalation{ActionRecordEscalationKind::request_permission, "needs access"};
    ok("suspected_noop_permission", "click", with_texts({kMark + "Clicked"}, r),
       R"({"effect":"suspected_noop","route":"accessibility","delivery":{"mode":"background"},)"
       R"("escalation":{"target":"session","reason":"permission_required"},)"
       R"("summary":"Sent, but probably had no effect: Clicked"})",
       {"Sent, but probably had no effect: Clicked"});
  }
  {
    auto r = record(Effect::suspected_noop, T::windows_uia_invoke, Mode::background);
    r.escalation = ActionRecordEscalation{ActionRecordEscalationKind::elevate_access, std::nullopt};
    ok("suspected_noop_elevate", "click", with_texts({"Clicked"}, r),
       R"({"effect":"suspected_noop","route":"accessibility","delivery":{"mode":"background"},)"
       R"("escalation":{"target":"session","reason":"permission_required"},"summary":"Clicked"})");
  }
  {
    auto r = record(Effect::suspected_noop, T::windows_post_message, Mode::background);
    r.escalation = ActionRecordEscalation{ActionRecordEscalationKind::activate_target, std::nullopt};
    ok("suspected_noop_activate", "hotkey", with_texts({"Pressed"}, r),
       R"({"effect":"suspected_noop","route":"synthetic_events","delivery":{"mode":"background"},)"
       R"("escalation":{"target":"foreground","reason":"suspected_noop"},"summary":"Pressed"})");
  }
  {
    // Every escalation kind, under an effect that keeps its reason.
    const std::pair<ActionRecordEscalationKind, const char*> kinds[] = {
        {ActionRecordEscalationKind::activate_target, R"({"target":"foreground","reason":"delivery_failed"})"},
        {ActionRecordEscalationKind::retry_with_pixel_target, R"({"target":"pixel","reason":"effect_unconfirmed"})"},
        {ActionRecordEscalationKind::retry_with_page_action, R"({"target":"page","reason":"effect_unconfirmed"})"},
        {ActionRecordEscalationKind::refresh_page_state, R"({"target":"page","reason":"route_unavailable"})"},
        {ActionRecordEscalationKind::request_permission, R"({"target":"session","reason":"permission_required"})"},
        {ActionRecordEscalationKind::elevate_access, R"({"target":"session","reason":"permission_required"})"},
        {ActionRecordEscalationKind::expand_capture_scope, R"({"target":"session","reason":"route_unavailable"})"},
        {ActionRecordEscalationKind::prepare_session, R"({"target":"session","reason":"route_unavailable"})"},
        {ActionRecordEscalationKind::retry_with_foreground_delivery,
         R"({"target":"foreground","reason":"delivery_failed"})"},
    };
    for (const auto& [kind, escalation] : kinds) {
      auto r = record(Effect::unverifiable, T::windows_send_input, Mode::foreground);
      r.escalation = ActionRecordEscalation{kind, "why"};
      ok("escalation_" + std::string(contract::enum_name(kind)), "scroll", with_texts({}, r),
         R"({"effect":"unverifiable","route":"global_input","delivery":{"mode":"foreground"},"escalation":)" +
             std::string(escalation) + "}");
    }
  }
  {
    auto r = record(Effect::refused, T::windows_targeted_injection);
    r.refusal = ActionRefusal{"lane_busy", "retry after the previous call"};
    r.commit = ActionCommit::not_committed;
    ok("refused_code_and_hint", "click", with_texts({kMark + " Click", "lane busy"}, r),
       R"({"effect":"refused","route":"global_input","summary":"Refused: Click",)"
       R"("error":{"code":"lane_busy","hint":"retry after the previous call"},"committed":"not_committed"})",
       {"Refused: Click", "lane busy"});
  }
  {
    auto r = record(Effect::refused, T::windows_send_input);
    r.refusal = ActionRefusal{"input_busy", std::nullopt};
    ok("refused_code_only", "press_key", with_texts({"busy"}, r),
       R"({"effect":"refused","route":"global_input","summary":"busy","error":{"code":"input_busy"}})");
  }
  {
    auto r = record(Effect::refused, T::agent_cursor_overlay);
    ok("refused_without_code", "move_cursor", with_texts({"not moved"}, r),
       R"({"effect":"refused","route":"synthetic_events","summary":"not moved"})");
  }
  {
    // A refusal that claims delivered input: the record's contract allows
    // it (no actual delivery), the public result does not.
    auto r = record(Effect::refused, T::windows_send_input);
    r.delivered_count = 2;
    r.refusal = ActionRefusal{"input_busy", "m"};
    fails("refused_with_delivery", "type_text", with_texts({kMark + " typed", "other"}, r),
          "invalid public projection: refused effect cannot include delivery", {"Refused: typed", "other"});
  }
  {
    // A refusal code on anything but a refusal is no error.
    auto r = record(Effect::unverifiable, T::windows_send_input, Mode::foreground);
    r.refusal = ActionRefusal{"ignored", "ignored"};
    ok("refusal_code_not_refused", "hotkey", with_texts({"sent"}, r),
       R"({"effect":"unverifiable","route":"global_input","delivery":{"mode":"foreground"},"summary":"sent"})");
  }

  fails("no_record", "click", contract::tool_result_text(kMark + " Clicked"),
        "successful action omitted its internal execution record", {kMark + " Clicked"});
  {
    auto r = record(Effect::confirmed, T::windows_uia_invoke, Mode::background);
    r.evidence = {{ActionRecordEvidenceKind::event_receipt, "sent"}};
    fails("violation_confirmed", "click", with_texts({kMark + " x"}, r),
          "invalid internal execution record: ConfirmedRequiresEvidence", {kMark + " x"});
  }
  {
    auto r = record(Effect::partial, T::windows_send_input);
    r.delivered_count = 4;
    fails("violation_partial", "type_text", with_texts({kMark + " x"}, r),
          "invalid internal execution record: PartialRequiresDeliveredCount", {kMark + " x"});
  }
  {
    auto r = record(Effect::refused, T::windows_send_input, Mode::unknown);
    fails("violation_refused_delivery", "click", with_texts({"x"}, r),
          "invalid internal execution record: RefusedCannotHaveDelivery");
  }
  {
    auto r = record(Effect::refused, T::windows_send_input);
    r.evidence = {{ActionRecordEvidenceKind::screenshot_comparison, ""}};
    fails("violation_refused_evidence", "click", with_texts({"x"}, r),
          "invalid internal execution record: RefusedCannotHaveEvidence");
  }
  return cases;
}

}  // namespace zor::driver::core::tool::action_cases
