#include "driver/contract/outputs/action_result.h"

#include <gtest/gtest.h>

namespace zor::driver::contract::outputs {
namespace {

std::string verdict(std::string_view json) {
  auto v = deserialize_action_result(Json::parse(json));
  return v ? std::string("ok") : v.error();
}

constexpr const char* kEffects = "one of `confirmed`, `partial`, `unverifiable`, `suspected_noop`, `refused`";
constexpr const char* kResultKeys =
    "one of `effect`, `route`, `delivery`, `evidence`, `escalation`, `summary`, `error`, `committed`, `hint`, "
    "`next_call`, `fast_path`";

TEST(ActionResultReading, EdgeCases) {
  const std::string unknown_effect = std::string("unknown variant `Confirmed`, expected ") + kEffects;
  const std::string unknown_suggestion = std::string("unknown field `suggestion`, expected ") + kResultKeys;
  const std::string unknown_recommended = std::string("unknown field `recommended`, expected ") + kResultKeys;
  const std::string unknown_extra = std::string("unknown field `extra`, expected ") + kResultKeys;
  const std::pair<const char*, std::string> cases[] = {
      {R"({"effect":"confirmed","route":"accessibility","evidence":[{"kind":"window_change"}]})", "ok"},
      {R"({"route":"dom"})", "missing field `effect`"},
      {R"({"effect":"partial"})", "missing field `route`"},
      {R"({"route":"dom","extra":1})", unknown_extra},
      {R"({"effect":"confirmed","route":"dom","suggestion":"x"})", unknown_suggestion},
      {R"({"effect":"confirmed","route":"dom","recommended":true})", unknown_recommended},
      {R"({"effect":null,"route":"dom"})", "invalid type: null, expected string or map"},
      {R"({"effect":"confirmed","route":"dom","evidence":{}})", "invalid type: map, expected a sequence"},
      {R"({"effect":"Confirmed","route":"dom"})", unknown_effect},
      {R"({"effect":{"refused":null},"route":"dom"})", "ok"},
      {R"({"effect":{"refused":1},"route":"dom"})", "invalid type: integer `1`, expected unit"},
      {R"({"effect":{},"route":"dom"})", "invalid value: map, expected map with a single key"},
      {R"({"effect":7,"route":"dom"})", "invalid type: integer `7`, expected string or map"},
      {R"({"effect":"partial","route":"dom","delivery":{"mode":"background","delivered_count":4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"effect":"partial","route":"dom","delivery":{"mode":"background","delivered_count":4294967295}})", "ok"},
      {R"({"effect":"partial","route":"dom","delivery":{"mode":"background","delivered_count":-1}})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"effect":"unverifiable","route":"dom","delivery":{"mode":"background","delivered_count":null}})", "ok"},
      {R"({"effect":"unverifiable","route":"dom","delivery":{"mode":"background","synthetic_events":1}})",
       "unknown field `synthetic_events`, expected `mode` or `delivered_count`"},
      {R"({"effect":"unverifiable","route":"dom","delivery":["foreground",2,3]})",
       "invalid length 3, expected fewer elements in array"},
      {R"({"effect":"unverifiable","route":"dom","delivery":[]})",
       "invalid length 0, expected struct ActionDelivery with 2 elements"},
      {R"({"effect":"unverifiable","route":"dom","delivery":"background"})",
       "invalid type: string \"background\", expected struct ActionDelivery"},
      {R"({"effect":"unverifiable","route":"dom","next_call":{"tool":"get_window_state","arguments":[]}})",
       "next_call arguments must be a JSON object"},
      {R"({"effect":"unverifiable","route":"dom","next_call":{"tool":"get_window_state"}})",
       "missing field `arguments`"},
      {R"({"effect":"unverifiable","route":"dom","next_call":{}})", "missing field `tool`"},
      {R"({"effect":"unverifiable","route":"dom","next_call":["t"]})",
       "invalid length 1, expected struct ActionNextCall with 2 elements"},
      {R"({"effect":"unverifiable","route":"dom","next_call":["t",{},1]})",
       "invalid length 3, expected fewer elements in array"},
      {R"({"effect":"unverifiable","route":"dom","next_call":"t"})",
       "invalid type: string \"t\", expected struct ActionNextCall"},
      {R"({"effect":"unverifiable","route":"dom","next_call":{"tool":1,"arguments":{}}})",
       "invalid type: integer `1`, expected a string"},
      {R"({"effect":"unverifiable","route":"dom","fast_path":5})", "ok"},
      {R"({"effect":"unverifiable","route":"dom","fast_path":"text"})", "ok"},
      {R"({"effect":"refused","route":"dom","error":{"code":"x","why":1}})",
       "unknown field `why`, expected `code` or `hint`"},
      {R"({"effect":"refused","route":"dom","error":{"hint":"h"}})", "missing field `code`"},
      {R"({"effect":"refused","route":"dom","error":{"code":5}})", "invalid type: integer `5`, expected a string"},
      {R"({"effect":"refused","route":"dom","error":[]})",
       "invalid length 0, expected struct ActionError with 2 elements"},
      {R"({"effect":"refused","route":"dom","error":["c","h",1]})", "invalid length 3, expected fewer elements in array"},
      {R"({"effect":"refused","route":"dom","error":true})", "invalid type: boolean `true`, expected struct ActionError"},
      {R"({"effect":"refused","route":"dom","committed":"done"})",
       "unknown variant `done`, expected one of `committed`, `not_committed`, `unproven`"},
      {R"({"effect":"refused","route":"dom","committed":{"unproven":null}})", "ok"},
      {R"({"effect":"refused","route":"dom","evidence":[{"kind":"readback"}]})",
       "unknown variant `readback`, expected `value_readback` or `window_change`"},
      {R"({"effect":"refused","route":"dom","evidence":[["window_change","d","x"]]})",
       "invalid length 3, expected fewer elements in array"},
      {R"({"effect":"refused","route":"dom","escalation":{"target":"page"}})", "missing field `reason`"},
      {R"({"effect":"refused","route":"dom","escalation":["page"]})",
       "invalid length 1, expected struct ActionEscalation with 2 elements"},
      {R"({"effect":"refused","route":"dom","summary":1})", "invalid type: integer `1`, expected a string"},
      {R"({"effect":"refused","route":"DOM"})",
       "unknown variant `DOM`, expected one of `accessibility`, `synthetic_events`, `global_input`, `system_api`, "
       "`dom`, `trusted_input`"},
      // Array form.
      {R"(["confirmed","dom",null,[{"kind":"value_readback"}]])", "ok"},
      {R"(["confirmed","accessibility"])", "confirmed effect requires evidence"},
      {R"([])", "invalid length 0, expected struct ActionResult with 11 elements"},
      {R"(["confirmed"])", "invalid length 1, expected struct ActionResult with 11 elements"},
      {R"(["refused","dom",null,null,null,null,null,null,null,null,null,null])",
       "invalid length 12, expected fewer elements in array"},
      {R"(["refused","dom",null,null,null,null,null,null,null,["t",[]],null,null])",
       "next_call arguments must be a JSON object"},
      {R"(["refused","dom",null,null,null,null,null,null,null,null,"not an object"])", "ok"},
      // Top level.
      {"5", "invalid type: integer `5`, expected struct ActionResult"},
      {"null", "invalid type: null, expected struct ActionResult"},
      {R"("confirmed")", "invalid type: string \"confirmed\", expected struct ActionResult"},
  };
  for (const auto& [json, want] : cases) {
    EXPECT_EQ(verdict(json), want) << json;
  }
}

TEST(ActionResultRules, InOrder) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"effect":"confirmed","route":"accessibility"})", "confirmed effect requires evidence"},
      {R"({"effect":"confirmed","route":"accessibility","evidence":[]})", "confirmed effect requires evidence"},
      {R"({"effect":"confirmed","route":"accessibility","evidence":null})", "confirmed effect requires evidence"},
      {R"({"effect":"confirmed","route":"dom","evidence":[{"kind":"window_change"}],"error":{"code":"x"}})",
       "error is only reported with a refused effect"},
      {R"({"effect":"partial","route":"dom","delivery":{"mode":"background"}})",
       "partial effect requires delivered_count"},
      {R"({"effect":"partial","route":"dom"})", "partial effect requires delivered_count"},
      {R"({"effect":"partial","route":"dom","delivery":{"mode":"background","delivered_count":0}})", "ok"},
      {R"({"effect":"partial","route":"dom","delivery":{"mode":"background","delivered_count":0},"error":{"code":"x"}})",
       "error is only reported with a refused effect"},
      {R"({"effect":"refused","route":"dom","delivery":{"mode":"unknown"},"evidence":[]})",
       "refused effect cannot include delivery"},
      {R"({"effect":"refused","route":"dom","evidence":[]})", "refused effect cannot include evidence"},
      {R"({"effect":"refused","route":"dom","evidence":null})", "ok"},
      {R"({"effect":"refused","route":"dom","evidence":null,"error":{"code":"c","hint":"h"}})", "ok"},
      {R"({"effect":"unverifiable","route":"dom","error":{"code":"c"}})", "error is only reported with a refused effect"},
      {R"({"effect":"suspected_noop","route":"dom","error":["c"]})", "error is only reported with a refused effect"},
      {R"({"effect":"suspected_noop","route":"dom","delivery":["foreground"],"evidence":[],"hint":"h"})", "ok"},
      {R"({"effect":"unverifiable","route":"dom","escalation":{"target":"pixel","reason":"suspected_noop"}})", "ok"},
  };
  for (const auto& [json, want] : cases) {
    EXPECT_EQ(verdict(json), want) << json;
  }
}

TEST(ActionResultReading, ObjectsHeldAsCompactText) {
  const auto read = read_action_result(Json::parse(
      R"({"effect":"refused","route":"dom","next_call":{"tool":"t","arguments":{ "b" : 1, "a" : [2, {"c":null}] }},)"
      R"("fast_path":{}})"));
  ASSERT_TRUE(read);
  ASSERT_TRUE(read->next_call);
  EXPECT_EQ(read->next_call->arguments, R"({"b":1,"a":[2,{"c":null}]})");
  EXPECT_EQ(read->fast_path, "{}");

  const auto dropped = read_action_result(Json::parse(R"({"effect":"refused","route":"dom","fast_path":[1]})"));
  ASSERT_TRUE(dropped);
  EXPECT_FALSE(dropped->fast_path);
}

TEST(ActionResultJson, ProducedFormReadsBackAndPassesItsSchemaShape) {
  ActionResult result;
  result.effect = ActionEffect::partial;
  result.route = ActionRoute::synthetic_events;
  result.delivery = ActionDelivery{ActionDeliveryMode::background, 3};
  result.evidence = std::vector<ActionEvidence>{{ActionEvidenceKind::value_readback, "typed"}};
  result.escalation = ActionEscalation{ActionEscalationTarget::foreground, ActionEscalationReason::delivery_failed};
  result.summary = "s";
  result.committed = ActionCommit::unproven;
  result.hint = "h";
  result.next_call = ActionNextCall{"get_window_state", R"({"pid":1})"};
  result.fast_path = R"({"cost":2})";
  const Json json = to_json(result);
  EXPECT_EQ(compact(json),
            R"({"effect":"partial","route":"synthetic_events","delivery":{"mode":"background","delivered_count":3},)"
            R"("evidence":[{"kind":"value_readback","detail":"typed"}],"escalation":{"target":"foreground",)"
            R"("reason":"delivery_failed"},"summary":"s","committed":"unproven","hint":"h","next_call":{"tool":)"
            R"("get_window_state","arguments":{"pid":1}},"fast_path":{"cost":2}})");
  EXPECT_TRUE(deserialize_action_result(json));
}

TEST(ActionResultSchema, Shape) {
  const Json schema = action_result_json_schema();
  EXPECT_EQ(schema["type"], "object");
  EXPECT_EQ(schema["additionalProperties"], false);
  EXPECT_EQ(compact(schema["required"]), R"(["effect","route"])");
  std::vector<std::string> keys;
  for (auto& [key, value] : schema["properties"].items()) {
    keys.push_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"effect", "route", "delivery", "evidence", "escalation", "summary", "error",
                                            "committed", "hint", "next_call", "fast_path"}));
  EXPECT_EQ(compact(schema["properties"]["delivery"]),
            R"({"type":["object","null"],"additionalProperties":false,"properties":{"mode":{"type":"string",)"
            R"("enum":["background","foreground","not_applicable","unknown"]},"delivered_count":{"type":)"
            R"(["integer","null"],"minimum":0}},"required":["mode"]})");
  EXPECT_EQ(compact(schema["properties"]["fast_path"]["type"]), R"("object")");
  EXPECT_EQ(schema["properties"]["committed"]["anyOf"][1], Json({{"type", "null"}}));
  EXPECT_EQ(schema["properties"]["committed"]["anyOf"][0]["oneOf"].size(), 3u);
  EXPECT_FALSE(schema.contains("$schema"));
}

}  // namespace
}  // namespace zor::driver::contract::outputs
