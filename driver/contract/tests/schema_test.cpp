#include "driver/contract/schema.h"

#include <gtest/gtest.h>

namespace zor::driver::contract::schema {
namespace {

Json parse(std::string_view text) { return Json::parse(text); }

// One generated property schema, published as an input and as an output.
TEST(SchemaRework, InputAndOutputPropertyTable) {
  struct Case {
    const char* generated;
    const char* input;
    const char* output;
  };
  const Case cases[] = {
      {R"({"type":["integer","null"],"format":"uint32","minimum":0})", R"({"type":"integer","minimum":0})",
       R"({"type":["integer","null"],"minimum":0})"},
      {R"({"type":"number","format":"double"})", R"({"type":"number"})", R"({"type":"number"})"},
      {R"({"type":"integer","format":"uint64"})", R"({"type":"integer"})", R"({"type":"integer"})"},
      {R"({"type":"integer","format":"int32"})", R"({"type":"integer","format":"int32"})",
       R"({"type":"integer","format":"int32"})"},
      {R"({"type":"string","format":"date-time"})", R"({"type":"string","format":"date-time"})",
       R"({"type":"string","format":"date-time"})"},
      // A nullable enumeration keeps null in its values; only the type list loses it.
      {R"({"type":["string","null"],"enum":["a","b",null]})", R"({"type":"string","enum":["a","b",null]})",
       R"({"type":["string","null"],"enum":["a","b",null]})"},
      {R"({"const":"primary"})", R"({"type":"string","enum":["primary"]})", R"({"const":"primary"})"},
      {R"({"type":"string","description":"d","title":"T","default":null})", R"({"type":"string","description":"d"})",
       R"({"type":"string","default":null})"},
      {R"({"anyOf":[{"type":"string"},{"type":"null"}]})", R"({"anyOf":[{"type":"string"},{"type":"null"}]})",
       R"({"anyOf":[{"type":"string"},{"type":"null"}]})"},
      {R"({"type":["object","null"],"additionalProperties":false,"properties":{"a":{"type":"number","format":"double"}}})",
       R"({"type":"object","additionalProperties":false,"properties":{"a":{"type":"number"}},"required":[]})",
       R"({"type":["object","null"],"additionalProperties":false,"properties":{"a":{"type":"number"}}})"},
      {R"({"type":"array","items":{"type":"integer","format":"uint32","title":"x"}})",
       R"({"type":"array","items":{"type":"integer"}})", R"({"type":"array","items":{"type":"integer"}})"},
  };
  for (const auto& c : cases) {
    // Wrapped as a property of a root record, as entries publish them.
    Json root = Json::object();
    root["type"] = "object";
    root["properties"] = Json::object();
    root["properties"]["p"] = parse(c.generated);
    const Json input = publish_input_schema(root, "Input");
    const Json output = publish_output_schema(root, "Output");
    EXPECT_EQ(compact(input["properties"]["p"]), c.input) << c.generated;
    EXPECT_EQ(compact(output["properties"]["p"]), c.output) << c.generated;
  }
}

TEST(SchemaRework, RootsAsPublished) {
  const Json generated = parse(R"({"type":"object","properties":{"a":{"type":"string"}}})");
  EXPECT_EQ(compact(publish_input_schema(generated, "T")),
            R"({"type":"object","properties":{"a":{"type":"string"}},"required":[],"additionalProperties":true})");
  EXPECT_EQ(compact(publish_output_schema(generated, "T")),
            R"({"type":"object","properties":{"a":{"type":"string"}},"additionalProperties":true})");

  const Json closed = parse(R"({"type":"object","additionalProperties":false})");
  EXPECT_EQ(compact(publish_input_schema(closed, "T")),
            R"({"type":"object","additionalProperties":false,"properties":{},"required":[]})");
  EXPECT_EQ(compact(publish_output_schema(closed, "T")), R"({"type":"object","additionalProperties":true,"properties":{}})");
  EXPECT_EQ(compact(publish_output_schema(closed, "T", false)),
            R"({"type":"object","additionalProperties":false,"properties":{}})");
}

TEST(SchemaRework, PropertyNamesAreNotKeywords) {
  // Properties called "title", "description" or "default" survive both reworks.
  const Json generated = parse(
      R"({"type":"object","description":"root","properties":{"title":{"type":"string","title":"t"},)"
      R"("description":{"type":"string"},"default":{"type":["integer","null"]}}})");
  EXPECT_EQ(compact(publish_output_schema(generated, "T")["properties"]),
            R"({"title":{"type":"string"},"description":{"type":"string"},"default":{"type":["integer","null"]}})");
  EXPECT_EQ(compact(publish_input_schema(generated, "T")["properties"]),
            R"({"title":{"type":"string"},"description":{"type":"string"},"default":{"type":"integer"}})");
}

TEST(SchemaRework, NormalisationFaults) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type":["null"]})", R"(exactly one non-null type, got ["null"])"},
      {R"({"type":["string","integer"]})", R"(exactly one non-null type, got ["string","integer"])"},
      {R"({"properties":{"x":{"const":5}}})", "schema const must be a string, got 5"},
  };
  for (const auto& [schema, want] : cases) {
    Json value = parse(schema);
    const auto result = normalize_portable_schema(value);
    ASSERT_FALSE(result) << schema;
    EXPECT_EQ(result.error(), want);
  }
  Json bad = parse(R"({"type":["null"]})");
  EXPECT_DEATH(publish_input_schema(bad, "T"), "exactly one non-null type");
}

TEST(SchemaRework, WindowIdentifiersAcceptDigitStrings) {
  Json schema = parse(
      R"({"type":"object","properties":{"window_id":{"type":"integer","minimum":0},)"
      R"("parent_window_id":{"type":["integer","null"]},"window_ids":{"type":"integer"},)"
      R"("window_id_hint":{"type":"integer"},"_window_id":{"type":"integer"},)"
      R"("rows":{"type":"array","items":{"type":"object","properties":{"window_id":{"type":["integer","string"]}}}},)"
      R"("other":{"anyOf":[{"properties":{"window_id":{"type":"integer","pattern":"^1$"}}}]},)"
      R"("untyped":{"properties":{"window_id":{"minimum":0}}}}})");
  accept_string_window_ids(schema);
  const Json& p = schema["properties"];
  EXPECT_EQ(compact(p["window_id"]), R"({"type":["integer","string"],"minimum":0,"pattern":"^[0-9]+$"})");
  EXPECT_EQ(compact(p["parent_window_id"]), R"({"type":["integer","null","string"],"pattern":"^[0-9]+$"})");
  EXPECT_EQ(compact(p["window_ids"]), R"({"type":"integer"})");
  EXPECT_EQ(compact(p["window_id_hint"]), R"({"type":"integer"})");
  EXPECT_EQ(compact(p["_window_id"]), R"({"type":["integer","string"],"pattern":"^[0-9]+$"})");
  EXPECT_EQ(compact(p["rows"]["items"]["properties"]["window_id"]), R"({"type":["integer","string"]})");
  EXPECT_EQ(compact(p["other"]["anyOf"][0]["properties"]["window_id"]), R"({"type":["integer","string"],"pattern":"^1$"})");
  EXPECT_EQ(compact(p["untyped"]["properties"]["window_id"]), R"({"minimum":0})");
}

TEST(SchemaBuilding, AdmitNullForms) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type":"string"})", R"({"type":["string","null"]})"},
      {R"({"type":["integer","string"]})", R"({"type":["integer","string","null"]})"},
      {R"({"type":["string","null"]})", R"({"type":["string","null"]})"},
      {R"({"type":"string","enum":["a"]})", R"({"type":["string","null"],"enum":["a",null]})"},
      {R"({"const":false,"description":"d"})", R"({"enum":[false,null],"description":"d"})"},
      {R"({"oneOf":[{"const":"a"}]})", R"({"anyOf":[{"oneOf":[{"const":"a"}]},{"type":"null"}]})"},
      {R"({"$ref":"#"})", R"({"anyOf":[{"$ref":"#"},{"type":"null"}]})"},
      {R"({"anyOf":[{"type":"string"},{"type":"null"}]})", R"({"anyOf":[{"type":"string"},{"type":"null"}]})"},
      {R"({"anyOf":[{"type":"string"}]})", R"({"anyOf":[{"anyOf":[{"type":"string"}]},{"type":"null"}]})"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(compact(admit_null(parse(in))), want) << in;
  }
}

TEST(SchemaBuilding, ObjectMembersInGeneratorOrder) {
  const Json built = ObjectSchema()
                         .deny_unknown()
                         .optional("b", described(Json{{"type", "string"}}, "bee"))
                         .required("a", Json{{"type", "integer"}})
                         .description("record")
                         .build();
  EXPECT_EQ(compact(built),
            R"({"type":"object","additionalProperties":false,"properties":{"b":{"type":"string","description":"bee"},)"
            R"("a":{"type":"integer"}},"required":["a"],"description":"record"})");
}

}  // namespace
}  // namespace zor::driver::contract::schema
