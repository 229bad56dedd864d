#include "driver/contract/verification/verify_state.h"

#include <gtest/gtest.h>

#include "driver/contract/schema.h"

namespace zor::driver::contract::verification {
namespace {

template <class F>
std::string outcome(F reader, std::string_view json) {
  auto read = reader(Json::parse(json));
  return read ? std::string("ok") : read.error();
}

std::string verdict(std::string_view json) {
  auto v = validate_verify_state_output(Json::parse(json));
  return v ? std::string("ok") : v.error();
}

TEST(VerifyStateSchemas, FieldSchemas) {
  const std::pair<Json, const char*> cases[] = {
      {positive_integer_schema(), R"({"type":"integer","minimum":1})"},
      {integer_schema(), R"({"type":"integer"})"},
      {string_schema(), R"({"type":"string"})"},
      {timeout_schema(), R"({"type":"integer","minimum":0,"maximum":10000,"default":5000})"},
      {stable_samples_schema(), R"({"type":"integer","minimum":1,"maximum":5,"default":2})"},
      {boolean_schema(), R"({"type":"boolean"})"},
      {nonempty_string_schema(), R"({"type":"string","minLength":1})"},
      {number_schema(), R"({"type":"number"})"},
      {tolerance_schema(), R"({"type":"number","minimum":0,"maximum":100})"},
  };
  for (const auto& [schema, want] : cases) {
    EXPECT_EQ(compact(schema), want);
  }
  // As generated, the result's counters carry their numeric format and the
  // optional request members admit null; publication removes both.
  const Json output = verify_state_output_json_schema();
  EXPECT_EQ(compact(output["properties"]["elapsed_ms"]), R"({"type":"integer","format":"uint64","minimum":0})");
  EXPECT_EQ(compact(output["properties"]["predicates"]["items"]["properties"]["observed_json"]),
            R"({"anyOf":[{"type":"string"},{"type":"null"}],"description":"Normalized, bounded JSON projection )"
            R"(of the matched state."})");
  const Json input = verify_state_input_json_schema();
  EXPECT_EQ(compact(input["properties"]["include_screenshot"]["type"]), R"(["boolean","null"])");
  const std::string text = compact(input);
  EXPECT_EQ(text.find("$ref"), std::string::npos);
  EXPECT_EQ(text.find("$defs"), std::string::npos);
}

TEST(VerifyStateOutputReading, Table) {
  constexpr const char* kStatuses = "one of `satisfied`, `unsatisfied`, `unknown`";
  constexpr const char* kReasons =
      "one of `invalid_predicate`, `unsupported_predicate`, `untrusted_source`, `multi_match`, `target_missing`, "
      "`observation_unavailable`, `stability_unproven`";
  const std::pair<const char*, std::string> cases[] = {
      {R"({"status":"satisfied","stable":true,"elapsed_ms":0,"samples":1,"predicates":[]})", "ok"},
      {R"({"status":"satisfied","stable":true,"elapsed_ms":0,"samples":1,"predicates":[],"extra":{"a":1}})", "ok"},
      {R"({"status":"satisfied","elapsed_ms":0,"samples":1,"predicates":[]})", "missing field `stable`"},
      {R"({"stable":true,"elapsed_ms":0,"predicates":[]})", "missing field `status`"},
      {R"({"status":"Satisfied","stable":true,"elapsed_ms":0,"samples":1,"predicates":[]})",
       std::string("unknown variant `Satisfied`, expected ") + kStatuses},
      {R"({"status":{"satisfied":null},"stable":true,"elapsed_ms":0,"samples":1,"predicates":[]})", "ok"},
      {R"({"status":{"satisfied":null,"unknown":null},"stable":true,"elapsed_ms":0,"samples":1,"predicates":[]})",
       "invalid value: map, expected map with a single key"},
      {R"({"status":1,"stable":true,"elapsed_ms":0,"samples":1,"predicates":[]})",
       "invalid type: integer `1`, expected string or map"},
      {R"({"status":"satisfied","stable":true,"elapsed_ms":-1,"samples":1,"predicates":[]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"status":"satisfied","stable":true,"elapsed_ms":1.5,"samples":1,"predicates":[]})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"status":"satisfied","stable":"yes","elapsed_ms":1,"samples":1,"predicates":[]})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"status":"satisfied","stable":true,"elapsed_ms":1,"samples":1,"predicates":{}})",
       "invalid type: map, expected a sequence"},
      // Forms only: a satisfied, unstable verdict over an unknown outcome reads.
      {R"({"status":"satisfied","stable":false,"elapsed_ms":3,"samples":2,
           "predicates":[{"index":0,"status":"unknown","unknown_reason":null,"observed_json":null}]})",
       "ok"},
      {R"({"status":"unknown","stable":false,"elapsed_ms":3,"samples":2,"predicates":[{"index":0,"status":"unknown"}]})",
       "ok"},
      {R"({"status":"unknown","stable":false,"elapsed_ms":3,"samples":2,
           "predicates":[{"index":0,"status":"unknown","unknown_reason":"timeout"}]})",
       std::string("unknown variant `timeout`, expected ") + kReasons},
      {R"({"status":"unknown","stable":false,"elapsed_ms":3,"samples":2,
           "predicates":[{"index":0,"status":"unknown","observed_json":{"role":"button"}}]})",
       "invalid type: map, expected a string"},
      {R"({"status":"unknown","stable":false,"elapsed_ms":3,"samples":2,"predicates":[{"status":"unknown"}]})",
       "missing field `index`"},
      {R"({"status":"unknown","stable":false,"elapsed_ms":3,"samples":2,"predicates":[[0,"satisfied"]]})",
       "invalid length 2, expected struct PredicateOutcome with 4 elements"},
      {R"({"status":"unknown","stable":false,"elapsed_ms":3,"samples":2,
           "predicates":[[0,"satisfied",null,"{\"v\":1}"]]})",
       "ok"},
      {R"(["unsatisfied",false,12,3,[]])", "ok"},
      {R"(["unsatisfied",false,12,3])", "invalid length 4, expected struct VerifyStateOutput with 5 elements"},
      {R"(["unsatisfied",false,12,3,[],1])", "invalid length 6, expected fewer elements in array"},
      {R"("satisfied")", "invalid type: string \"satisfied\", expected struct VerifyStateOutput"},
      {R"(null)", "invalid type: null, expected struct VerifyStateOutput"},
      {R"({"status":"unknown","stable":false,"elapsed_ms":3,"samples":2,"predicates":[7]})",
       "invalid type: integer `7`, expected struct PredicateOutcome"},
  };
  for (const auto& [json, want] : cases) {
    EXPECT_EQ(verdict(json), want) << json;
  }
}

TEST(VerifyStateOutputReading, WrittenFormReadsBack) {
  VerifyStateOutput output;
  output.status = VerificationStatus::unsatisfied;
  output.stable = true;
  output.elapsed_ms = 120;
  output.samples = 3;
  output.predicates.push_back({0, VerificationStatus::satisfied, std::nullopt, R"({"exists":true})"});
  output.predicates.push_back({1, VerificationStatus::unknown, UnknownReason::multi_match, std::nullopt});
  const Json written = to_json(output);
  EXPECT_EQ(compact(written),
            R"({"status":"unsatisfied","stable":true,"elapsed_ms":120,"samples":3,"predicates":[{"index":0,)"
            R"("status":"satisfied","unknown_reason":null,"observed_json":"{\"exists\":true}"},{"index":1,)"
            R"("status":"unknown","unknown_reason":"multi_match","observed_json":null}]})");
  auto read = read_verify_state_output(written);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->predicates.size(), 2u);
  EXPECT_EQ(read->predicates[1].unknown_reason, UnknownReason::multi_match);
  EXPECT_EQ(read->predicates[0].observed_json, R"({"exists":true})");
}

TEST(VerifyStateRequestReading, Predicates) {
  const std::pair<const char*, std::string> cases[] = {
      {R"({"window":{"exists":true}})", "ok"},
      {R"({"window":null,"element":null})", "ok"},
      {R"({"element":{"selector":{"role":"button","label_contains":"Save"},"exists":true,"enabled":null}})", "ok"},
      {R"({"windows":{}})", "unknown field `windows`, expected `window` or `element`"},
      {R"({"element":{"selector":{"name":"x"}}})", "unknown field `name`, expected `role` or `label_contains`"},
      {R"({"element":{"exists":true}})", "missing field `selector`"},
      {R"({"element":{"selector":{},"visible":true}})",
       "unknown field `visible`, expected one of `selector`, `exists`, `value_equals`, `enabled`, `selected`"},
      {R"({"element":{"selector":{},"value_equals":3}})", "invalid type: integer `3`, expected a string"},
      {R"({"window":{"bounds":{"x":1,"y":2,"width":3}}})", "missing field `height`"},
      {R"({"window":{"bounds":{"x":1,"y":2,"width":3,"height":4,"tolerance_px":"2"}}})",
       "invalid type: string \"2\", expected f64"},
      {R"({"window":{"bounds":[1,2,3,4]}})", "ok"},
      {R"({"window":{"bounds":[1,2,3]}})", "invalid length 3, expected struct BoundsExpectation with 5 elements"},
      {R"({"window":{"bounds":[1,2,3,4,5,6]}})", "invalid length 6, expected fewer elements in array"},
      {R"({"element":[[],true]})", "ok"},
      {R"({"element":[]})", "invalid length 0, expected struct ElementPredicate with 5 elements"},
      {R"({"window":{"exists":"true"}})", "invalid type: string \"true\", expected a boolean"},
      {R"([])", "ok"},
      {R"(true)", "invalid type: boolean `true`, expected struct StatePredicate"},
  };
  for (const auto& [json, want] : cases) {
    EXPECT_EQ(outcome(read_state_predicate, json), want) << json;
  }
  // `exists: false` reads: refusing it is the evaluation's rule.
  auto predicate = read_element_predicate(Json::parse(R"({"selector":{"role":"button"},"exists":false})"));
  ASSERT_TRUE(predicate);
  EXPECT_EQ(predicate->exists, false);
  EXPECT_EQ(predicate->selector.role, "button");
}

}  // namespace
}  // namespace zor::driver::contract::verification
