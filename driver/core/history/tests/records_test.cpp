#include "driver/core/history/records.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace zor::driver::core::history {
namespace {

constexpr std::string_view kRecordSource = "0123456789abcdef0123456789abcdef";
const HistoryOrigin kRecordOrigin{kRecordSource, "windows"};

HistoryEvent session_ended_record() {
  return new_history_event(kRecordOrigin, HistoryEventType::session_ended, "session", std::string(32, 'a'),
                           std::nullopt, std::nullopt, SessionPayload{"ended"});
}

HistoryEvent completed_record(ActionCompletedPayload payload) {
  return new_history_event(kRecordOrigin, HistoryEventType::action_completed, "action/" + std::string(32, 'b'),
                           std::nullopt, std::string(32, 'b'), std::string("input.pointer.click"),
                           std::move(payload));
}

TEST(HistoryRecords, SessionEndedFormHasOnlyItsKeys) {
  const Json form = to_json(session_ended_record());
  std::vector<std::string> keys;
  for (const auto& [key, value] : form.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"specversion", "id", "source", "type", "subject", "time",
                                            "datacontenttype", "dataschema", "data"}));
  std::vector<std::string> data_keys;
  for (const auto& [key, value] : form["data"].items()) data_keys.push_back(key);
  EXPECT_EQ(data_keys, (std::vector<std::string>{"session_id", "sequence", "platform", "process_model",
                                                 "caller_category", "payload"}));
  EXPECT_EQ(compact(form["data"]["payload"]), R"({"kind":"session","phase":"ended"})");
  EXPECT_EQ(form["source"], "urn:zor-driver:history:" + std::string(kRecordSource));
  EXPECT_EQ(form["type"], "zor-driver.history.session_ended.v0");
  EXPECT_EQ(form["data"]["sequence"], 1);
  EXPECT_FALSE(check_history_event(session_ended_record()));
}

TEST(HistoryRecords, CompletedPayloadWritesOptionalFieldsOnlyWithValues) {
  struct Case {
    ActionCompletedPayload payload;
    std::string json;
  };
  const Case cases[] = {
      {{"unverifiable", "unknown", {}, {}, {}, {}},
       R"({"kind":"action_completed","effect":"unverifiable","route":"unknown","evidence_kinds":[]})"},
      {{"partial", "global_input", "background", 3, {"window_change"}, "retry_with_foreground_delivery"},
       R"({"kind":"action_completed","effect":"partial","route":"global_input","delivery":"background",)"
       R"("delivered_count":3,"evidence_kinds":["window_change"],)"
       R"("escalation_kind":"retry_with_foreground_delivery"})"},
  };
  for (const auto& c : cases) {
    const HistoryEvent event = completed_record(c.payload);
    EXPECT_EQ(compact(to_json(event)["data"]["payload"]), c.json);
    EXPECT_FALSE(check_history_event(event)) << c.json;
  }
}

TEST(HistoryRecords, AcceptanceRulesRejectEachBrokenField) {
  struct Case {
    std::string what;
    std::function<void(HistoryEvent&)> change;
    HistoryRule rule;
  };
  const Case cases[] = {
      {"unknown type", [](HistoryEvent& e) { e.type = "zor-driver.history.other.v0"; }, HistoryRule::type},
      {"spec version", [](HistoryEvent& e) { e.specversion = "1.1"; }, HistoryRule::envelope_constants},
      {"schema", [](HistoryEvent& e) { e.dataschema += "x"; }, HistoryRule::envelope_constants},
      {"source prefix", [](HistoryEvent& e) { e.source = "urn:other:" + std::string(32, 'a'); }, HistoryRule::ids},
      {"short source", [](HistoryEvent& e) { e.source.pop_back(); }, HistoryRule::ids},
      {"id with hyphen", [](HistoryEvent& e) { e.id[8] = '-'; }, HistoryRule::ids},
      {"161-byte subject", [](HistoryEvent& e) { e.subject = std::string(161, 's'); },
       HistoryRule::subject_and_sequence},
      {"sequence 0", [](HistoryEvent& e) { e.data.sequence = 0; }, HistoryRule::subject_and_sequence},
      {"platform", [](HistoryEvent& e) { e.data.platform = "beos"; }, HistoryRule::fixed_data_values},
      {"process model", [](HistoryEvent& e) { e.data.process_model = "in_app"; }, HistoryRule::fixed_data_values},
      {"session id", [](HistoryEvent& e) { e.data.session_id = "my-session"; }, HistoryRule::optional_ids},
      {"action id", [](HistoryEvent& e) { e.data.action_id = std::string(33, 'a'); }, HistoryRule::optional_ids},
      {"129-byte capability", [](HistoryEvent& e) { e.data.capability = std::string(129, 'c'); },
       HistoryRule::capability},
      {"empty capability", [](HistoryEvent& e) { e.data.capability = ""; }, HistoryRule::capability},
      {"capability with CR", [](HistoryEvent& e) { e.data.capability = "input\rclick"; }, HistoryRule::capability},
      {"121-byte display name",
       [](HistoryEvent& e) { e.data.application = HistoryApplication{std::nullopt, std::string(121, 'n')}; },
       HistoryRule::application},
      {"bundle id with LF",
       [](HistoryEvent& e) { e.data.application = HistoryApplication{"com.example\n", std::nullopt}; },
       HistoryRule::application},
      {"161-byte bundle id",
       [](HistoryEvent& e) { e.data.application = HistoryApplication{std::string(161, 'b'), std::nullopt}; },
       HistoryRule::application},
      {"started type, ended phase", [](HistoryEvent& e) { e.type = history_event_type_name(HistoryEventType::session_started); },
       HistoryRule::payload},
      {"session payload under action_started",
       [](HistoryEvent& e) { e.type = history_event_type_name(HistoryEventType::action_started); },
       HistoryRule::payload},
  };
  for (const auto& c : cases) {
    HistoryEvent event = session_ended_record();
    c.change(event);
    EXPECT_EQ(check_history_event(event), c.rule) << c.what;
  }
  // The bounds themselves pass.
  HistoryEvent at_bounds = session_ended_record();
  at_bounds.subject = std::string(160, 's');
  at_bounds.data.capability = std::string(128, 'c');
  at_bounds.data.application = HistoryApplication{std::string(160, 'b'), std::string(120, 'n')};
  EXPECT_FALSE(check_history_event(at_bounds));
}

TEST(HistoryRecords, PayloadVocabularies) {
  struct Case {
    HistoryEventType type;
    HistoryPayload payload;
    bool matches;
  };
  const Case cases[] = {
      {HistoryEventType::action_completed, ActionCompletedPayload{"failed", "unknown", {}, {}, {}, {}}, true},
      {HistoryEventType::action_completed, ActionCompletedPayload{"done", "unknown", {}, {}, {}, {}}, false},
      {HistoryEventType::action_completed, ActionCompletedPayload{"failed", "windows_send_input", {}, {}, {}, {}},
       false},
      {HistoryEventType::action_completed, ActionCompletedPayload{"failed", "dom", "sideways", {}, {}, {}}, false},
      {HistoryEventType::action_completed,
       ActionCompletedPayload{"confirmed", "dom", {}, {}, {"native_api_result"}, {}}, false},
      {HistoryEventType::action_completed,
       ActionCompletedPayload{"confirmed", "dom", {}, {}, std::vector<std::string>(16, "value_readback"), {}}, true},
      {HistoryEventType::action_completed,
       ActionCompletedPayload{"confirmed", "dom", {}, {}, std::vector<std::string>(17, "value_readback"), {}},
       false},
      {HistoryEventType::action_completed, ActionCompletedPayload{"refused", "dom", {}, {}, {}, "retry_later"},
       false},
      {HistoryEventType::access, AccessPayload{"agent_query", 4}, true},
      {HistoryEventType::access, AccessPayload{"export", 4}, false},
      {HistoryEventType::control, ControlPayload{"delete"}, true},
      {HistoryEventType::control, ControlPayload{"rotate"}, false},
      {HistoryEventType::health, HealthPayload{"writer_stopped", 1}, true},
      {HistoryEventType::health, HealthPayload{"on_fire", 1}, false},
      {HistoryEventType::health, ControlPayload{"pause"}, false},
      {HistoryEventType::action_started, ActionStartedPayload{}, true},
      {HistoryEventType::action_started, HealthPayload{"ready", 0}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(history_payload_matches_type(history_event_type_name(c.type), c.payload), c.matches)
        << history_event_type_name(c.type) << " " << history_payload_kind(c.payload);
  }
}

TEST(HistoryRecords, ForbiddenKeysAtAnyDepth) {
  struct Case {
    Json value;
    bool forbidden;
  };
  const Case cases[] = {
      {Json{{"window_title", "x"}}, true},
      {Json{{"data", {{"list", Json::array({Json{{"Selector", 1}}})}}}}, true},
      {Json{{"a", {{"b", {{"c", {{"SCREENSHOT", true}}}}}}}}, true},
      {Json{{"display_name", "x"}, {"bundle_id", "y"}}, false},
      {Json{{"subtitle", 1}, {"textual", 2}, {"pathname", 3}, {"_", 4}}, false},
      {Json{{"x_token", 1}}, true},
      {Json{{"_token", 1}}, true},
      {Json::array({"title", "text"}), false},  // values are not keys
      {to_json(session_ended_record()), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_forbidden_history_key(c.value), c.forbidden) << compact(c.value);
  }
  for (const std::string_view name : kHistoryForbiddenKeys) {
    std::string upper(name);
    for (char& ch : upper) ch = static_cast<char>(ch - 'a' + 'A');
    for (const std::string& key : {std::string(name), "window_" + upper, "_" + std::string(name)}) {
      EXPECT_TRUE(find_forbidden_history_key(Json{{key, 1}})) << key;
      EXPECT_TRUE(find_forbidden_history_key_in_text(compact(Json{{key, 1}}))) << key;
    }
    EXPECT_FALSE(find_forbidden_history_key(Json{{std::string(name) + "s", 1}})) << name;
    EXPECT_FALSE(find_forbidden_history_key(Json{{"x" + std::string(name), 1}})) << name;
  }
  // A hostile nesting depth does not exhaust the stack.
  Json deep = Json{{"leaf_path", 1}};
  for (int i = 0; i < 100000; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  EXPECT_TRUE(find_forbidden_history_key(deep));
  // nlohmann's own destructor recurses; take the nesting apart by hand.
  while (deep.is_array() && !deep.empty()) {
    Json inner = std::move(deep[0]);
    deep = std::move(inner);
  }
}

TEST(HistoryRecords, TextFormIsTheCompactJsonForm) {
  std::vector<HistoryEvent> events{session_ended_record(),
                                   completed_record({"partial", "dom", "foreground", 4294967295u,
                                                     {"browser_readback", "value_readback"}, "prepare_session"}),
                                   completed_record({"failed", "unknown", {}, {}, {}, {}})};
  HistoryEvent odd = session_ended_record();
  odd.subject = "quote \" backslash \\ tab \t nul " + std::string(1, '\0') + " \x1f \x7f caf\xc3\xa9 \xf0\x9f\x98\x80";
  odd.data.application = HistoryApplication{"com.example.app", std::nullopt};
  odd.data.sequence = 18446744073709551615u;
  events.push_back(odd);
  HistoryEvent health = new_history_event(kRecordOrigin, HistoryEventType::health, "writer", std::nullopt,
                                          std::nullopt, std::nullopt, HealthPayload{"events_dropped", 3});
  events.push_back(health);
  events.push_back(new_history_event(kRecordOrigin, HistoryEventType::access, "history", std::nullopt, std::nullopt,
                                     std::nullopt, AccessPayload{"agent_query", 12}));
  for (const auto& event : events) {
    const HistoryEventText text = history_event_text(event);
    EXPECT_EQ(text.text, compact(to_json(event)));
    EXPECT_EQ(text.text.substr(text.sequence_at, text.sequence_length), std::to_string(event.data.sequence));
  }
  // Numbering rewrites the digits only.
  HistoryEventText text = history_event_text(session_ended_record());
  set_history_text_sequence(text, 18446744073709551615u);
  EXPECT_EQ(parse_json(text.text).value()["data"]["sequence"].get<std::uint64_t>(), 18446744073709551615u);
  set_history_text_sequence(text, 7);
  EXPECT_EQ(parse_json(text.text).value()["data"]["sequence"], 7);
  // Bytes that are not UTF-8 are replaced, and the line stays JSON.
  HistoryEvent broken = session_ended_record();
  broken.subject = "a\xff\xc3" "b\xed\xa0\x80";
  const auto parsed = parse_json(history_event_text(broken).text);
  ASSERT_TRUE(parsed);
  const std::string replacement = "\xef\xbf\xbd";
  EXPECT_EQ((*parsed)["subject"], "a" + replacement + replacement + "b" + replacement + replacement + replacement);
}

TEST(HistoryRecords, TextWalkFindsNamesAsTheTreeWalkDoes) {
  const Json trees[] = {
      Json{{"window_title", "x"}},
      Json{{"data", {{"list", Json::array({Json{{"Selector", 1}}})}}}},
      Json{{"display_name", "title"}, {"bundle_id", Json::array({"url", Json{{"ok", "path"}}})}},
      Json{{"a\"b", {{"text\\", 1}}}},
      Json{{"x_token", 1}},
      Json::array({Json::object(), Json::array(), "title"}),
      to_json(session_ended_record()),
  };
  for (const auto& tree : trees) {
    EXPECT_EQ(find_forbidden_history_key_in_text(compact(tree)), find_forbidden_history_key(tree)) << compact(tree);
  }
  struct Case {
    std::string text;
    bool forbidden;
  };
  const Case cases[] = {
      {R"({"\u0074itle":1})", true},          // an escaped letter
      {R"({"window\u005FPATH":1})", true},    // an escaped underscore, upper case
      {R"({"ok":"\"title\":1"})", false},    // a value that looks like a name
      {R"({"ok":"a\"b","title":1})", true},   // after a value with an escaped quote
      {R"({"ok":"a\\","title":1})", true},   // after a value ending in a backslash
      {R"({"ok":"a\\\"title\":1"})", false},
      {R"({"ok":{"a":1,"b":[{"c":2},{"Detail":3}]}})", true},
      {R"({"caf\u00e9_x":1})", false},
      {R"({"ok":"unterminated)", true},
      {R"({"ok":1)", true},
      {R"(]})", true},
      {R"({"bad\u12":1})", true},
  };
  for (const auto& c : cases) EXPECT_EQ(find_forbidden_history_key_in_text(c.text), c.forbidden) << c.text;
  // Depth costs heap, not stack.
  const std::string deep = std::string(200000, '[') + R"({"leaf_text":1})" + std::string(200000, ']');
  EXPECT_TRUE(find_forbidden_history_key_in_text(deep));
}

TEST(HistoryRecords, FreshIdsAreLowerHexAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = fresh_history_id();
    ASSERT_EQ(id.size(), 32u);
    for (const char c : id) ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
  const HistoryEvent a = session_ended_record();
  const HistoryEvent b = session_ended_record();
  EXPECT_NE(a.id, b.id);
}

TEST(HistoryRecords, TimeFormat) {
  struct Case {
    std::int64_t seconds;
    std::uint32_t nanos;
    std::string text;
  };
  const Case cases[] = {
      {0, 0, "1970-01-01T00:00:00Z"},
      {1766064000, 0, "2025-12-18T13:20:00Z"},
      {1766064000, 500'000'000, "2025-12-18T13:20:00.5Z"},
      {1766064000, 123'456'789, "2025-12-18T13:20:00.123456789Z"},
      {1766064000, 1'000, "2025-12-18T13:20:00.000001Z"},
      {253402300799, 999'999'999, "9999-12-31T23:59:59.999999999Z"},
      {253402300800, 0, "1970-01-01T00:00:00Z"},  // year 10000
      {-86400, 0, "1969-12-31T00:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_history_time(c.seconds, c.nanos), c.text) << c.seconds;
  }
  const std::string now = session_ended_record().time;
  EXPECT_TRUE(now.ends_with('Z') && now[10] == 'T') << now;
}

TEST(HistoryRecords, RouteClassesFollowTheTransportTable) {
  EXPECT_EQ(history_route_of_transport("windows_uia_invoke"), "accessibility");
  EXPECT_EQ(history_route_of_transport("agent_cursor_overlay"), "synthetic_events");
  EXPECT_EQ(history_route_of_transport("windows_shell_execute"), "global_input");
  EXPECT_EQ(history_route_of_transport("windows_set_window_pos"), "system_api");
  EXPECT_EQ(history_route_of_transport("browser_cdp_runtime_function"), "dom");
  EXPECT_EQ(history_route_of_transport("browser_cdp_input_key"), "trusted_input");
  EXPECT_EQ(history_route_of_transport("carrier_pigeon"), std::nullopt);
}

}  // namespace
}  // namespace zor::driver::core::history
