#include "driver/core/tool/action_record.h"

#include <gtest/gtest.h>

#include "driver/contract/catalog.h"
#include "driver/core/tool/tests/action_result_cases.h"

namespace zor::driver::core::tool {
namespace {

using namespace contract::outputs;
using contract::enum_name;

// One line per record, for comparing whole records in tables.
std::string record_line(const std::optional<ActionRecord>& record) {
  if (!record) {
    return "none";
  }
  std::string out = std::string(enum_name(record->effect)) + " " + std::string(enum_name(record->transport)) +
                    " requested=" + std::string(enum_name(record->requested_delivery)) + " actual=" +
                    (record->actual_delivery ? std::string(enum_name(*record->actual_delivery)) : "-");
  if (record->delivered_count) {
    out += " count=" + std::to_string(*record->delivered_count);
  }
  if (record->commit) {
    out += " commit=" + std::string(enum_name(*record->commit));
  }
  for (const auto& item : record->evidence) {
    out += " evidence=" + std::string(enum_name(item.kind)) + "(" + item.detail + ")";
  }
  if (record->escalation) {
    out += " escalation=" + std::string(enum_name(record->escalation->kind)) + "(" +
           record->escalation->detail.value_or("-") + ")";
  }
  if (record->refusal) {
    out += " refusal=" + record->refusal->code + "(" + record->refusal->hint.value_or("-") + ")";
  }
  return out;
}

std::string derive_line(std::string_view tool, const char* arguments, const char* structured) {
  return record_line(derive_action_record(tool, Json::parse(arguments), Json::parse(structured)));
}

struct DeriveCase {
  const char* tool;
  const char* arguments;
  const char* structured;
  const char* expected;
};

void expect_derived(const std::vector<DeriveCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(derive_line(c.tool, c.arguments, c.structured), c.expected)
        << c.tool << " " << c.arguments << " " << c.structured;
  }
}

TEST(DeriveActionRecord, EdgeCases) {
  expect_derived({
      {"click", "{}", R"({"effect":"confirmed","route":"SendInput","evidence":[{"kind":"window_change","detail":"d"}]})",
       "confirmed windows_send_input requested=background actual=foreground evidence=window_change(d)"},
      // Confirmed without qualifying evidence breaks the contract.
      {"click", "{}", R"({"effect":"confirmed","route":"PostMessage"})", "none"},
      {"type_text", R"({"delivery_mode":"foreground"})", R"({"effect":"partial","delivered_chars":5})",
       "partial windows_send_input requested=foreground actual=foreground count=5"},
      {"click", "{}", R"({"status":"refused","refusal":{"code":"lane_busy","message":"m"}})",
       "refused windows_targeted_injection requested=background actual=- refusal=lane_busy(m)"},
      {"scroll", "{}", R"({"route":"ax"})", "unverifiable windows_uia_invoke requested=background actual=background"},
      {"scroll", "{}", R"({"route":"uia"})", "unverifiable windows_uia_scroll requested=background actual=background"},
      // The longest route word has 22 characters; one more names nothing.
      {"click", "{}", R"({"route":"wayland_zor_compositor"})",
       "unverifiable linux_zor_compositor_inject requested=background actual=background"},
      {"click", "{}", R"({"route":"wayland_zor_compositorX"})", "none"},
      {"click", "{}", R"({"route":"xtest_core_grab_padding"})", "none"},
      {"click", "{}", R"({"route":"sendinput"})", "none"},
      {"browser_click", "{}", R"({"effect":"unverifiable","route":"trusted"})", "none"},
      {"browser_type", "{}", R"({"status":"refused","refusal":{"code":"x"}})", "none"},
      {"get_window_state", "{}", R"({"route":"SendInput"})", "none"},
      {"no_such_tool", "{}", R"({"route":"SendInput"})", "none"},
  });
}

TEST(DeriveActionRecord, EveryRouteWord) {
  struct WordCase {
    const char* word;
    const char* tool;
    bool foreground;
    const char* transport;
  };
  const WordCase cases[] = {
      {"ax", "click", false, "windows_uia_invoke"},
      {"ax", "type_text", false, "windows_uia_value"},
      {"ax_fg", "type_text_chars", false, "windows_uia_value"},
      {"ax_fg", "set_value", false, "windows_uia_value"},
      {"ax_fg", "scroll", false, "windows_uia_invoke"},
      {"uia", "scroll", false, "windows_uia_scroll"},
      {"uia", "click", false, "windows_uia_invoke"},
      {"uia_expand_collapse", "click", false, "windows_uia_expand_collapse"},
      {"msaa", "click", false, "windows_msaa_action"},
      {"PostMessage", "press_key", false, "windows_post_message"},
      {"post_message", "press_key", true, "windows_post_message"},
      {"SendInput", "click", false, "windows_send_input"},
      {"key_events_fg", "hotkey", false, "windows_send_input"},
      {"key_events", "hotkey", false, "windows_post_message"},
      {"key_events", "hotkey", true, "windows_send_input"},
      {"pixel", "click", false, "windows_targeted_injection"},
      {"pixel", "click", true, "windows_send_input"},
      {"hid", "click", false, "macos_cg_event_hid"},
      {"cgevent_fg", "click", false, "macos_cg_event_hid"},
      {"cgevent_hid", "click", false, "macos_cg_event_hid"},
      {"cgevent", "click", false, "macos_cg_event_pid"},
      {"cgevent", "click", true, "macos_cg_event_hid"},
      {"appkit_activated", "click", false, "macos_cg_event_pid"},
      {"trusted", "click", false, "browser_cdp_input_mouse"},
      {"pty", "type_text", false, "linux_pty"},
      {"atspi", "click", false, "linux_at_spi_action"},
      {"x11_atspi", "click", false, "linux_at_spi_action"},
      {"wayland_atspi", "click", false, "linux_at_spi_action"},
      {"xtest", "click", false, "linux_x_test"},
      {"x11_pixel", "click", false, "linux_x_test"},
      {"x11_pixel_fg", "click", false, "linux_x_test"},
      {"x11_xtest_fg", "click", false, "linux_x_test"},
      {"xtest_desktop", "click", false, "linux_x_test"},
      {"xtest_core_grab", "click", false, "linux_x_test"},
      {"click_type_fg", "click", false, "linux_x_test"},
      {"click_select_fg", "click", false, "linux_x_test"},
      {"x11_xsendevent", "click", false, "linux_x_send_event"},
      {"mpx_uinput", "click", false, "linux_x11_mpx_uinput"},
      {"mpx_pointer", "click", false, "linux_x11_mpx_uinput"},
      {"click_type_mpx", "click", false, "linux_x11_mpx_uinput"},
      {"click_select_mpx", "click", false, "linux_x11_mpx_uinput"},
      {"wayland_focused", "click", false, "linux_libei"},
      {"wayland_activate", "click", false, "linux_libei"},
      {"wayland_desktop", "click", false, "linux_wayland_virtual_pointer"},
      {"zor_compositor_inject", "click", false, "linux_zor_compositor_inject"},
      {"wayland_zor_compositor", "click", false, "linux_zor_compositor_inject"},
  };
  for (const auto& c : cases) {
    const Json arguments = c.foreground ? Json{{"delivery_mode", "foreground"}} : Json::object();
    const auto record = derive_action_record(c.tool, arguments, Json{{"route", c.word}});
    ASSERT_TRUE(record) << c.word;
    EXPECT_EQ(enum_name(record->transport), c.transport) << c.word << " " << c.tool << " " << c.foreground;
    // "path" names the word as well, and wins over "route".
    const auto by_path = derive_action_record(c.tool, arguments, Json{{"path", c.word}, {"route", "msaa"}});
    ASSERT_TRUE(by_path) << c.word;
    EXPECT_EQ(enum_name(by_path->transport), c.transport) << c.word;
  }
}

TEST(DeriveActionRecord, PathWithoutRouteWord) {
  expect_derived({
      {"click", R"({"scope":"desktop","delivery_mode":"background"})", "{}",
       "unverifiable windows_send_input requested=background actual=not_applicable"},
      {"press_key", R"({"scope":"desktop"})", "null",
       "unverifiable windows_send_input requested=not_applicable actual=not_applicable"},
      {"double_click", "{}", "{}", "unverifiable windows_targeted_injection requested=background actual=unknown"},
      {"parallel_mouse_drag", R"({"delivery_mode":"foreground"})", "{}",
       "unverifiable windows_send_input requested=foreground actual=foreground"},
      {"mouse_button_up", R"({"delivery_mode":"Foreground"})", "{}",
       "unverifiable windows_targeted_injection requested=background actual=unknown"},
      {"hotkey", "{}", "{}", "unverifiable windows_post_message requested=background actual=unknown"},
      {"type_text_chars", R"({"delivery_mode":"foreground"})", "{}",
       "unverifiable windows_send_input requested=foreground actual=foreground"},
      {"set_value", "{}", "{}", "unverifiable windows_uia_value requested=background actual=unknown"},
      {"invoke_menu", "{}", "{}", "none"},
      {"set_window_frame", "{}", R"({"effect":"confirmed","evidence":[{"kind":"window_change"}]})", "none"},
      {"invoke_menu", "{}", R"({"route":"uia"})", "unverifiable windows_uia_invoke requested=background actual=background"},
      // A word that is not a string is no word; "path" that is not a string
      // leaves "route" to speak.
      {"click", "{}", R"({"route":7})", "unverifiable windows_targeted_injection requested=background actual=unknown"},
      {"click", "{}", R"({"path":null,"route":"hid"})",
       "unverifiable macos_cg_event_hid requested=background actual=foreground"},
      // The empty word names no path but still says "background".
      {"click", "{}", R"({"route":""})",
       "unverifiable windows_targeted_injection requested=background actual=background"},
      {"click", "{}", R"({"path":"","route":"SendInput"})",
       "unverifiable windows_targeted_injection requested=background actual=background"},
      {"click", R"({"delivery_mode":"foreground"})", R"({"route":""})",
       "unverifiable windows_send_input requested=foreground actual=foreground"},
  });
}

TEST(DeriveActionRecord, MoveCursorOnlyWhenRefused) {
  expect_derived({
      {"move_cursor", "{}", R"({"effect":"unverifiable","route":"SendInput"})", "none"},
      {"move_cursor", "{}", "null", "none"},
      {"move_cursor", "{}", R"({"status":"refused","refusal":{"code":"cursor_hidden"}})",
       "refused agent_cursor_overlay requested=background actual=- refusal=cursor_hidden(-)"},
      {"move_cursor", R"({"scope":"desktop"})", R"({"effect":"refused","route":"SendInput"})",
       "refused windows_send_input requested=not_applicable actual=-"},
  });
}

TEST(DeriveActionRecord, ActualDelivery) {
  expect_derived({
      // The result's own word on delivery comes first.
      {"click", R"({"delivery_mode":"foreground"})", R"({"route":"SendInput","delivery_mode":"background"})",
       "unverifiable windows_send_input requested=foreground actual=background"},
      {"click", "{}", R"({"route":"PostMessage","delivery_mode":"foreground"})",
       "unverifiable windows_post_message requested=background actual=foreground"},
      // The call's "background" proves nothing: the route word decides.
      {"click", R"({"delivery_mode":"background"})", R"({"route":"SendInput"})",
       "unverifiable windows_send_input requested=background actual=foreground"},
      {"click", R"({"delivery_mode":"background"})", "{}",
       "unverifiable windows_targeted_injection requested=background actual=unknown"},
      // A value the result gives that is not a mode is treated as missing,
      // and a non-string one leaves the arguments to speak.
      {"click", R"({"delivery_mode":"foreground"})", R"({"route":"PostMessage","delivery_mode":"sideways"})",
       "unverifiable windows_post_message requested=foreground actual=background"},
      {"click", R"({"delivery_mode":"foreground"})", R"({"route":"PostMessage","delivery_mode":1})",
       "unverifiable windows_post_message requested=foreground actual=foreground"},
      {"click", "{}", R"({"route":"x11_pixel_fg"})",
       "unverifiable linux_x_test requested=background actual=foreground"},
      {"click", "{}", R"({"route":"wayland_activate"})",
       "unverifiable linux_libei requested=background actual=foreground"},
      {"click", "{}", R"({"route":"cgevent_hid"})",
       "unverifiable macos_cg_event_hid requested=background actual=foreground"},
      {"click", "{}", R"({"route":"cgevent_fg"})",
       "unverifiable macos_cg_event_hid requested=background actual=foreground"},
      {"click", "{}", R"({"route":"cgevent"})",
       "unverifiable macos_cg_event_pid requested=background actual=background"},
      {"click", R"({"scope":"desktop"})", R"({"route":"SendInput","delivery_mode":"foreground"})",
       "unverifiable windows_send_input requested=not_applicable actual=not_applicable"},
  });
}

TEST(DeriveActionRecord, EffectAndContent) {
  expect_derived({
      {"click", "{}", R"({"status":"refused","effect":"unverifiable","code":"c","message":"m","hint":"h"})",
       "refused windows_targeted_injection requested=background actual=- refusal=c(h)"},
      {"click", "{}", R"({"effect":"refused","refusal":{"code":"x","message":"rm","hint":"rh"},"hint":"h"})",
       "refused windows_targeted_injection requested=background actual=- refusal=x(rh)"},
      {"click", "{}", R"({"effect":"refused","refusal":{"code":5,"message":"rm"},"code":"c2","message":"m"})",
       "refused windows_targeted_injection requested=background actual=- refusal=c2(rm)"},
      {"click", "{}", R"({"effect":"refused","refusal":{"hint":1},"code":"c","message":"m"})",
       "refused windows_targeted_injection requested=background actual=- refusal=c(m)"},
      {"click", "{}", R"({"effect":"refused","message":"m"})",
       "refused windows_targeted_injection requested=background actual=-"},
      {"click", "{}", R"({"effect":"suspected_noop","route":"pixel"})",
       "suspected_noop windows_targeted_injection requested=background actual=background"},
      {"click", "{}", R"({"effect":"CONFIRMED","route":"pixel"})",
       "unverifiable windows_targeted_injection requested=background actual=background"},
      {"click", "{}", R"(["confirmed"])", "unverifiable windows_targeted_injection requested=background actual=unknown"},
      // Count, commit.
      {"type_text", "{}", R"({"route":"pty","delivered_chars":4294967295,"committed":"unproven"})",
       "unverifiable linux_pty requested=background actual=background count=4294967295 commit=unproven"},
      {"type_text", "{}", R"({"route":"pty","delivered_chars":4294967296,"committed":"maybe"})",
       "unverifiable linux_pty requested=background actual=background"},
      {"type_text", "{}", R"({"route":"pty","delivered_chars":-1})",
       "unverifiable linux_pty requested=background actual=background"},
      {"type_text", "{}", R"({"route":"pty","delivered_chars":5.0})",
       "unverifiable linux_pty requested=background actual=background"},
      {"type_text", "{}", R"({"route":"pty","delivered_chars":"5"})",
       "unverifiable linux_pty requested=background actual=background"},
  });
  // A signed integer built in code reads like a parsed one.
  const auto built = derive_action_record("type_text", Json::object(),
                                          Json{{"route", "pty"}, {"effect", "partial"}, {"delivered_chars", 7}});
  EXPECT_EQ(record_line(built), "partial linux_pty requested=background actual=background count=7");
}

TEST(DeriveActionRecord, Evidence) {
  expect_derived({
      // A verified write: its read-back comes first, and a listed item of
      // the same kind is skipped.
      {"type_text", "{}",
       R"({"effect":"confirmed","route":"ax","verified":true,"verify":"reads 'abc'","evidence":[)"
       R"({"kind":"accessibility_readback","detail":"dup"},{"kind":"value_readback","detail":"v"}]})",
       "confirmed windows_uia_value requested=background actual=background "
       "evidence=accessibility_readback(reads 'abc') evidence=value_readback(v)"},
      {"set_value", "{}", R"({"effect":"confirmed","verified":true})",
       "confirmed windows_uia_value requested=background actual=unknown evidence=accessibility_readback()"},
      {"type_text_chars", "{}", R"({"effect":"confirmed","verified":true,"verify":7})",
       "confirmed windows_post_message requested=background actual=unknown evidence=accessibility_readback()"},
      // Not verified, or not confirmed: nothing is made up.
      {"type_text", "{}", R"({"effect":"confirmed","verified":"true"})", "none"},
      {"type_text", "{}", R"({"effect":"partial","verified":true,"delivered_chars":1,"route":"pty"})",
       "partial linux_pty requested=background actual=background count=1"},
      // A click only when its own evidence already lists a read-back.
      {"click", "{}",
       R"({"effect":"confirmed","route":"uia","verified":true,"verify":"on",)"
       R"("evidence":[{"kind":"window_change","detail":"w"},{"kind":"accessibility_readback","detail":"a"}]})",
       "confirmed windows_uia_invoke requested=background actual=background "
       "evidence=accessibility_readback(on) evidence=window_change(w)"},
      {"click", "{}",
       R"({"effect":"confirmed","route":"uia","verified":true,"verify":"on","evidence":[{"kind":"window_change"}]})",
       "confirmed windows_uia_invoke requested=background actual=background evidence=window_change()"},
      {"hotkey", "{}", R"({"effect":"confirmed","verified":true})", "none"},
      // Unknown kinds, malformed items and repeated kinds are skipped; a
      // detail that is not text is empty.
      {"click", "{}",
       R"({"effect":"unverifiable","route":"pixel","evidence":[{"kind":"gut_feeling","detail":"x"},7,)"
       R"({"detail":"no kind"},{"kind":"event_receipt","detail":{"a":1}},{"kind":"event_receipt","detail":"2nd"},)"
       R"({"kind":"Window_Change"},{"kind":"operator_observation","detail":"o"}]})",
       "unverifiable windows_targeted_injection requested=background actual=background evidence=event_receipt() "
       "evidence=operator_observation(o)"},
      {"click", "{}", R"({"effect":"confirmed","route":"pixel","evidence":{"kind":"window_change"}})", "none"},
      // Only read-backs and window changes confirm.
      {"click", "{}", R"({"effect":"confirmed","route":"pixel","evidence":[{"kind":"native_api_result"}]})", "none"},
      {"click", "{}", R"({"effect":"confirmed","route":"pixel","evidence":[{"kind":"browser_readback"}]})",
       "confirmed windows_targeted_injection requested=background actual=background evidence=browser_readback()"},
      // A refusal that claims evidence is dropped, synthesised or listed.
      {"click", "{}", R"({"status":"refused","code":"x","evidence":[{"kind":"window_change"}]})", "none"},
      {"type_text", "{}", R"({"status":"refused","effect":"confirmed","verified":true})", "none"},
      // A partial effect without its count is dropped.
      {"type_text", R"({"delivery_mode":"foreground"})", R"({"effect":"partial"})", "none"},
  });
}

TEST(DeriveActionRecord, Escalation) {
  expect_derived({
      {"click", "{}", R"({"route":"pixel","escalation":{"recommended":"px","reason":"no element"}})",
       "unverifiable windows_targeted_injection requested=background actual=background "
       "escalation=retry_with_pixel_target(no element)"},
      {"click", "{}", R"({"route":"pixel","escalation":{"recommended":"pixel"}})",
       "unverifiable windows_targeted_injection requested=background actual=background "
       "escalation=retry_with_pixel_target(-)"},
      {"click", "{}", R"({"route":"pixel","escalation":{"recommended":"page","reason":3}})",
       "unverifiable windows_targeted_injection requested=background actual=background "
       "escalation=retry_with_page_action(-)"},
      {"click", "{}", R"({"route":"pixel","escalation":{"recommended":"session","reason":""}})",
       "unverifiable windows_targeted_injection requested=background actual=background "
       "escalation=expand_capture_scope()"},
      {"click", "{}", R"({"route":"pixel","escalation":{"recommended":"foreground","reason":"r"}})",
       "unverifiable windows_targeted_injection requested=background actual=background "
       "escalation=retry_with_foreground_delivery(r)"},
      {"click", "{}", R"({"route":"pixel","escalation":{"recommended":"elevate","reason":"r"}})",
       "unverifiable windows_targeted_injection requested=background actual=background"},
      {"click", "{}", R"({"route":"pixel","escalation":"px"})",
       "unverifiable windows_targeted_injection requested=background actual=background"},
  });
}

TEST(RequestedDelivery, FromArguments) {
  const std::pair<const char*, ActionDeliveryMode> cases[] = {
      {R"({"delivery_mode":"foreground","scope":"desktop"})", ActionDeliveryMode::foreground},
      {R"({"delivery_mode":"background","scope":"desktop"})", ActionDeliveryMode::background},
      {R"({"delivery_mode":"auto","scope":"desktop"})", ActionDeliveryMode::not_applicable},
      {R"({"scope":"window"})", ActionDeliveryMode::background},
      {R"({"scope":"Desktop"})", ActionDeliveryMode::background},
      {R"({})", ActionDeliveryMode::background},
      {R"(["foreground"])", ActionDeliveryMode::background},
      {R"(null)", ActionDeliveryMode::background},
  };
  for (const auto& [arguments, expected] : cases) {
    EXPECT_EQ(requested_delivery_of_arguments(Json::parse(arguments)), expected) << arguments;
  }
}

TEST(ActionRecordContract, Violations) {
  using V = ActionRecordViolation;
  const auto make = [](ActionEffect effect) {
    ActionRecord record;
    record.effect = effect;
    record.transport = ActionTransport::windows_send_input;
    return record;
  };
  const ActionRecordEvidence window{ActionRecordEvidenceKind::window_change, ""};
  const ActionRecordEvidence receipt{ActionRecordEvidenceKind::event_receipt, "r"};

  auto refused = make(ActionEffect::refused);
  EXPECT_FALSE(action_record_contract_violation(refused));
  refused.delivered_count = 1;  // no actual delivery: allowed here
  refused.escalation = ActionRecordEscalation{ActionRecordEscalationKind::activate_target, std::nullopt};
  EXPECT_FALSE(action_record_contract_violation(refused));
  refused.evidence = {receipt};
  EXPECT_EQ(action_record_contract_violation(refused), V::refused_cannot_have_evidence);
  refused.actual_delivery = ActionDeliveryMode::unknown;  // delivery is named first
  EXPECT_EQ(action_record_contract_violation(refused), V::refused_cannot_have_delivery);

  auto partial = make(ActionEffect::partial);
  partial.delivered_count = 0;
  EXPECT_EQ(action_record_contract_violation(partial), V::partial_requires_delivered_count);
  partial.actual_delivery = ActionDeliveryMode::foreground;
  EXPECT_FALSE(action_record_contract_violation(partial));
  partial.delivered_count.reset();
  EXPECT_EQ(action_record_contract_violation(partial), V::partial_requires_delivered_count);

  auto confirmed = make(ActionEffect::confirmed);
  EXPECT_EQ(action_record_contract_violation(confirmed), V::confirmed_requires_evidence);
  confirmed.evidence = {receipt, {ActionRecordEvidenceKind::screenshot_comparison, ""}};
  EXPECT_EQ(action_record_contract_violation(confirmed), V::confirmed_requires_evidence);
  confirmed.evidence.push_back(window);
  EXPECT_FALSE(action_record_contract_violation(confirmed));

  for (auto effect : {ActionEffect::unverifiable, ActionEffect::suspected_noop}) {
    auto record = make(effect);
    record.evidence = {receipt};
    record.delivered_count = 3;
    EXPECT_FALSE(action_record_contract_violation(record));
  }

  EXPECT_EQ(action_record_violation_name(V::confirmed_requires_evidence), "ConfirmedRequiresEvidence");
  EXPECT_EQ(action_record_violation_name(V::partial_requires_delivered_count), "PartialRequiresDeliveredCount");
  EXPECT_EQ(action_record_violation_name(V::refused_cannot_have_delivery), "RefusedCannotHaveDelivery");
  EXPECT_EQ(action_record_violation_name(V::refused_cannot_have_evidence), "RefusedCannotHaveEvidence");
}

TEST(PublicActionRecord, Codes) {
  ActionRecord record;
  record.effect = ActionEffect::suspected_noop;
  record.transport = ActionTransport::linux_hyprland_isolated_input;
  auto view = public_action_record(record);
  ASSERT_TRUE(view);
  EXPECT_EQ(static_cast<int>(view->effect), 3);
  EXPECT_EQ(static_cast<int>(view->route), 1);  // synthetic_events
  EXPECT_EQ(static_cast<int>(view->delivery_presence), 2);
  EXPECT_FALSE(view->evidence);  // an empty list is no evidence
  EXPECT_FALSE(view->escalation);

  record.actual_delivery = ActionDeliveryMode::not_applicable;
  record.evidence = {{ActionRecordEvidenceKind::window_change, "w"}};
  record.escalation = ActionRecordEscalation{ActionRecordEscalationKind::retry_with_foreground_delivery, "t"};
  view = public_action_record(record);
  ASSERT_TRUE(view);
  EXPECT_EQ(static_cast<int>(view->delivery_presence), 0);
  EXPECT_EQ(static_cast<int>(view->delivery_mode), 2);
  ASSERT_TRUE(view->evidence);
  ASSERT_EQ(view->evidence->size(), 1u);
  EXPECT_EQ(static_cast<int>((*view->evidence)[0].kind), 3);
  EXPECT_EQ((*view->evidence)[0].detail, "w");
  ASSERT_TRUE(view->escalation);
  EXPECT_EQ(static_cast<int>(view->escalation->kind), 8);
  EXPECT_EQ(view->escalation->text, "t");

  record.delivered_count = 9;
  view = public_action_record(record);
  ASSERT_TRUE(view);
  EXPECT_EQ(static_cast<int>(view->delivery_presence), 1);
  EXPECT_EQ(view->delivered_count, 9u);

  record.effect = ActionEffect::partial;
  record.actual_delivery.reset();
  EXPECT_EQ(public_action_record(record).error(), ActionRecordViolation::partial_requires_delivered_count);
}

TEST(ActionResultSummaryText, Table) {
  for (auto& c : action_cases::action_result_summary_cases()) {
    SCOPED_TRACE(c.label);
    contract::ToolResult result = c.result;
    const auto done = action_result_summary_text(result);
    if (c.failure.empty()) {
      ASSERT_TRUE(done) << done.error();
      ASSERT_TRUE(result.structured_content);
      EXPECT_EQ(compact(*result.structured_content), c.structured);
      // What we publish passes the contract's own check of the tool's
      // result.
      const auto check = contract::validate_tool_structured_output(c.tool, *result.structured_content);
      EXPECT_EQ(check.outcome, contract::StructuredOutputCheck::Outcome::valid) << check.text;
      // The record stays for the history and the recorder.
      EXPECT_EQ(result.action_record.has_value(), c.result.action_record.has_value());
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), c.failure);
      // The structured content is left as the tool wrote it.
      const auto written = [](const contract::ToolResult& r) {
        return r.structured_content ? compact(*r.structured_content) : std::string("none");
      };
      EXPECT_EQ(written(result), written(c.result));
    }
    if (!c.texts.empty()) {
      std::vector<std::string> texts;
      for (const auto& item : result.content) {
        if (const auto* text = std::get_if<contract::TextContent>(&item)) {
          texts.push_back(text->text);
        }
      }
      EXPECT_EQ(texts, c.texts);
    }
  }
}

// A record derived from a tool's structured content projects to a result the
// contract accepts, the route class following the path.
TEST(ActionResultSummaryText, FromDerivedRecord) {
  const Json structured = Json::parse(
      R"({"effect":"confirmed","route":"ax","verified":true,"verify":"reads 'hi'","delivered_chars":2,)"
      R"("committed":"committed","escalation":{"recommended":"px"}})");
  contract::ToolResult result = contract::tool_result_text("\xE2\x9C\x85 Typed 2 characters");
  result.structured_content = structured;
  result.action_record = derive_action_record("type_text", Json{{"delivery_mode", "background"}}, structured);
  ASSERT_TRUE(result.action_record);
  ASSERT_TRUE(action_result_summary_text(result));
  EXPECT_EQ(compact(*result.structured_content),
            R"({"effect":"confirmed","route":"accessibility","delivery":{"mode":"background","delivered_count":2},)"
            R"("evidence":[{"kind":"value_readback","detail":"reads 'hi'"}],)"
            R"("escalation":{"target":"pixel","reason":"effect_unconfirmed"},)"
            R"("summary":")" "\xE2\x9C\x85" R"( Typed 2 characters","committed":"committed"})");
}

// Whatever a tool writes, a record the pipeline derives projects to a result
// the contract accepts; the one way it can still fail is a refusal that
// claims delivered input.
TEST(ActionResultSummaryText, EveryDerivedRecordProjects) {
  const char* tools[] = {"click", "scroll", "type_text", "set_value", "hotkey", "move_cursor", "invoke_menu",
                         "parallel_mouse_drag"};
  const char* arguments[] = {"{}", R"({"delivery_mode":"foreground"})", R"({"delivery_mode":"background"})",
                             R"({"scope":"desktop"})"};
  const char* contents[] = {
      "null",
      "{}",
      R"({"effect":"confirmed","route":"ax","verified":true,"verify":"v"})",
      R"({"effect":"confirmed","path":"","evidence":[{"kind":"window_change","detail":""},{"kind":"x"}]})",
      R"({"effect":"partial","route":"key_events","delivered_chars":3,"delivery_mode":"background"})",
      R"({"effect":"suspected_noop","route":"pixel","escalation":{"recommended":"page","reason":"r"}})",
      R"({"effect":"unverifiable","route":"cgevent","committed":"not_committed","evidence":[{"kind":"event_receipt"}]})",
      R"({"status":"refused","refusal":{"code":"c","hint":"h"}})",
      R"({"status":"refused","code":"c","delivered_chars":2})",
      R"({"effect":"refused","route":"trusted","message":"m"})",
  };
  int projected = 0;
  for (const char* tool : tools) {
    for (const char* args : arguments) {
      for (const char* content : contents) {
        const Json structured = Json::parse(content);
        contract::ToolResult result = contract::tool_result_text("\xE2\x9C\x85 done");
        result.action_record = derive_action_record(tool, Json::parse(args), structured);
        if (!result.action_record) {
          continue;
        }
        SCOPED_TRACE(std::string(tool) + " " + args + " " + content);
        ASSERT_TRUE(public_action_record(*result.action_record));
        const auto done = action_result_summary_text(result);
        if (!done) {
          EXPECT_EQ(done.error(), "invalid public projection: refused effect cannot include delivery");
          continue;
        }
        ++projected;
        const auto check = contract::validate_tool_structured_output(tool, *result.structured_content);
        EXPECT_EQ(check.outcome, contract::StructuredOutputCheck::Outcome::valid) << check.text;
      }
    }
  }
  EXPECT_GT(projected, 100);
}

}  // namespace
}  // namespace zor::driver::core::tool
