#include "driver/contract/jsonschema/validator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace zor::driver::contract::jsonschema {
namespace {

Json j(std::string_view text) { return Json::parse(text); }

CompiledSchema compiled(const Json& schema) {
  auto c = CompiledSchema::compile(schema);
  EXPECT_TRUE(c) << (c ? "" : c.error());
  if (!c) std::abort();
  return *c;
}

// "ok", or the first error as "<instance location>|<keyword>|<schema location>|<message>".
std::string first(const CompiledSchema& schema, const Json& instance) {
  const auto result = schema.validate(instance);
  EXPECT_EQ(result.has_value(), schema.is_valid(instance)) << compact(instance);
  if (result) return "ok";
  const auto& e = result.error();
  return e.instance_location + "|" + e.keyword + "|" + e.schema_location + "|" + e.message;
}

// The published shape of the click tool's arguments.
const Json& click_input() {
  static const Json schema = j(R"({
    "type": "object", "additionalProperties": false,
    "properties": {
      "target": {"type": "object", "required": ["kind"], "properties": {
        "kind": {"type": "string", "enum": ["window", "desktop"]},
        "pid": {"type": "integer", "minimum": 0},
        "window_id": {"type": "integer", "minimum": 0},
        "display_id": {"type": "string"}}, "additionalProperties": true},
      "delivery_mode": {"type": "string", "enum": ["background", "foreground"]},
      "x": {"type": "number"}, "y": {"type": "number"},
      "element_token": {"type": "string", "pattern": "^s[0-9a-f]{8}:[0-9]+$"},
      "capture_id": {"type": "string", "minLength": 1},
      "session": {"type": "string", "description": "label"},
      "button": {"type": "string", "enum": ["left", "right", "middle"]},
      "count": {"type": "integer", "minimum": 1, "maximum": 3}},
    "required": ["target", "delivery_mode"]})");
  return schema;
}

TEST(JsonSchemaValidator, ChecksToolArgumentsWithLocatedErrors) {
  const auto schema = compiled(click_input());
  const std::pair<std::string, std::string> cases[] = {
      {R"({"target": {"kind": "window", "pid": 4, "window_id": 7}, "delivery_mode": "background"})", "ok"},
      {R"({"target": {"kind": "desktop", "display_id": "primary"}, "delivery_mode": "foreground",
           "x": 1.5, "y": -3, "element_token": "s0000002a:11", "count": 3, "button": "middle"})", "ok"},
      // A variant's members are left to the typed reader.
      {R"({"target": {"kind": "window"}, "delivery_mode": "background"})", "ok"},
      {R"({"target": {"kind": "window"}, "delivery_mode": "background", "pid": 3})",
       "|additionalProperties|/additionalProperties|property \"pid\" is not allowed"},
      {R"({"target": {"kind": "window"}})", "|required|/required|missing required property \"delivery_mode\""},
      {R"({"delivery_mode": "background"})", "|required|/required|missing required property \"target\""},
      {R"({"target": {}, "delivery_mode": "background"})",
       "/target|required|/properties/target/required|missing required property \"kind\""},
      {R"({"target": {"kind": "screen"}, "delivery_mode": "background"})",
       "/target/kind|enum|/properties/target/properties/kind/enum|must be one of \"window\", \"desktop\""},
      {R"({"target": {"kind": "window", "pid": -1}, "delivery_mode": "background"})",
       "/target/pid|minimum|/properties/target/properties/pid/minimum|must be at least 0, found -1"},
      {R"({"target": {"kind": "window", "pid": 1.5}, "delivery_mode": "background"})",
       "/target/pid|type|/properties/target/properties/pid/type|must be of type integer, found number"},
      {R"({"target": {"kind": "window"}, "delivery_mode": "background", "count": 4})",
       "/count|maximum|/properties/count/maximum|must be at most 3, found 4"},
      {R"({"target": {"kind": "window"}, "delivery_mode": "background", "count": 0})",
       "/count|minimum|/properties/count/minimum|must be at least 1, found 0"},
      {R"({"target": {"kind": "window"}, "delivery_mode": "background", "element_token": "s0000002A:11"})",
       "/element_token|pattern|/properties/element_token/pattern|must match the pattern \"^s[0-9a-f]{8}:[0-9]+$\""},
      {R"({"target": {"kind": "window"}, "delivery_mode": "background", "capture_id": ""})",
       "/capture_id|minLength|/properties/capture_id/minLength|must be at least 1 character long, found 0"},
      {R"({"target": "window", "delivery_mode": "background"})",
       "/target|type|/properties/target/type|must be of type object, found string"},
      {R"([1, 2])", "|type|/type|must be of type object, found array"},
      // Members are checked in the instance's order, then what is missing.
      {R"({"x": "1", "pid": 2})", "/x|type|/properties/x/type|must be of type number, found string"},
  };
  for (const auto& [instance, expected] : cases) {
    EXPECT_EQ(first(schema, j(instance)), expected) << instance;
  }
}

TEST(JsonSchemaValidator, ValidateAllCollectsEveryErrorUpToTheBound) {
  const auto schema = compiled(click_input());
  const Json instance = j(R"({"target": {"kind": 5}, "count": "3", "pid": 1, "scope": "desktop"})");
  std::vector<std::string> texts;
  for (const auto& e : schema.validate_all(instance)) texts.push_back(to_text(e));
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "at /target/kind: must be of type string, found integer",
                       "at /target/kind: must be one of \"window\", \"desktop\"",
                       "at /count: must be of type integer, found string",
                       "property \"pid\" is not allowed",
                       "property \"scope\" is not allowed",
                       "missing required property \"delivery_mode\"",
                   }));
  EXPECT_EQ(schema.validate_all(instance, 2).size(), 2u);
  EXPECT_TRUE(schema.validate_all(j(R"({"target": {"kind": "window"}, "delivery_mode": "background"})")).empty());
}

// Rows of many properties, given in any order, with errors at several depths:
// each error keeps its own location, the "~" and "/" of member names escaped.
TEST(JsonSchemaValidator, LocatesErrorsAmongManyMembersInAnyOrder) {
  const auto schema = compiled(j(R"({
    "type": "object",
    "properties": {"rows": {"type": "array", "items": {
      "type": "object", "additionalProperties": false, "required": ["a", "h"],
      "properties": {
        "a": {"type": "integer", "minimum": 0}, "b": {"type": ["string", "null"]},
        "c": {"type": "boolean"}, "d": {"type": "array", "items": {"type": "string"}},
        "e/f": {"type": "string", "enum": ["one", "two", "three", "four", "five", "six"]},
        "g~h": {"type": "number"}, "h": {"type": "integer", "minimum": -5},
        "a_rather_long_property_name": {"type": "string"}}}}}})"));
  const Json instance = j(R"({"rows": [
    {"h": 1, "g~h": 1.5, "e/f": "six", "d": ["x"], "c": true, "b": null, "a": 0, "a_rather_long_property_name": "x"},
    {"a": -1, "h": -6, "d": ["x", 2], "e/f": "seven", "g~h": "1", "a_rather_long_property_nam": 1},
    {"h": 0}
  ]})");
  std::vector<std::string> texts;
  for (const auto& e : schema.validate_all(instance)) texts.push_back(to_text(e));
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "at /rows/1/a: must be at least 0, found -1",
                       "at /rows/1/h: must be at least -5, found -6",
                       "at /rows/1/d/1: must be of type string, found integer",
                       "at /rows/1/e~1f: must be one of \"one\", \"two\", \"three\", \"four\", \"five\", \"six\"",
                       "at /rows/1/g~0h: must be of type number, found string",
                       "at /rows/1: property \"a_rather_long_property_nam\" is not allowed",
                       "at /rows/2: missing required property \"a\"",
                   }));
  EXPECT_EQ(first(schema, instance), "/rows/1/a|minimum|/properties/rows/items/properties/a/minimum|"
                                     "must be at least 0, found -1");
  EXPECT_EQ(first(schema, j(R"({"rows": [{"a": 18446744073709551615, "h": 0, "e/f": "five"}]})")), "ok");
}

// Members are matched to properties by a fingerprint of the name's length
// and its first and last bytes: long names that differ only in the middle,
// and objects of more than 64 properties, must still be told apart.
TEST(JsonSchemaValidator, TellsApartNamesThatShareTheirEnds) {
  const auto schema = compiled(j(R"({
    "type": "object", "additionalProperties": false, "required": ["begin_of_name_A_end_of_name"],
    "properties": {"begin_of_name_A_end_of_name": {"type": "integer"},
                   "begin_of_name_B_end_of_name": {"type": "string"},
                   "abXcd": {"type": "boolean"}, "abYcd": {"type": "null"}}})"));
  EXPECT_EQ(first(schema, j(R"({"begin_of_name_A_end_of_name": 1, "begin_of_name_B_end_of_name": "x",
                                "abXcd": true, "abYcd": null})")),
            "ok");
  EXPECT_EQ(first(schema, j(R"({"begin_of_name_B_end_of_name": 1, "begin_of_name_A_end_of_name": 1})")),
            "/begin_of_name_B_end_of_name|type|/properties/begin_of_name_B_end_of_name/type|"
            "must be of type string, found integer");
  EXPECT_EQ(first(schema, j(R"({"begin_of_name_A_end_of_name": 1, "begin_of_name_C_end_of_name": 1})")),
            "|additionalProperties|/additionalProperties|property \"begin_of_name_C_end_of_name\" is not allowed");
  EXPECT_EQ(first(schema, j(R"({"begin_of_name_B_end_of_name": "x"})")),
            "|required|/required|missing required property \"begin_of_name_A_end_of_name\"");
  EXPECT_EQ(first(schema, j(R"({"begin_of_name_A_end_of_name": 1, "abYcd": true})")),
            "/abYcd|type|/properties/abYcd/type|must be of type null, found boolean");

  Json wide = j(R"({"type": "object", "additionalProperties": false, "properties": {}, "required": ["p69", "p3"]})");
  Json full = Json::object();
  for (int i = 0; i < 70; ++i) {
    wide["properties"]["p" + std::to_string(i)] = j(R"({"type": "integer"})");
    full["p" + std::to_string(69 - i)] = i;
  }
  const auto wide_schema = compiled(wide);
  EXPECT_EQ(first(wide_schema, full), "ok");
  full.erase("p69");
  EXPECT_EQ(first(wide_schema, full), "|required|/required|missing required property \"p69\"");
  full["p69"] = "x";
  EXPECT_EQ(first(wide_schema, full), "/p69|type|/properties/p69/type|must be of type integer, found string");
  full["p70"] = 1;
  full["p69"] = 1;
  EXPECT_EQ(first(wide_schema, full), "|additionalProperties|/additionalProperties|property \"p70\" is not allowed");
}

TEST(JsonSchemaValidator, NumbersCompareByValueExactly) {
  struct Case {
    const char* schema;
    const char* instance;
    bool valid;
  };
  const Case cases[] = {
      {R"({"type": "integer"})", "2.0", true},
      {R"({"type": "integer"})", "2.5", false},
      {R"({"type": "integer"})", "1e3", true},
      {R"({"type": "integer"})", "true", false},
      {R"({"type": "number"})", "18446744073709551615", true},
      {R"({"type": ["integer", "string"], "minimum": 0})", "-0.0", true},
      {R"({"enum": [1, "a"]})", "1.0", true},
      {R"({"enum": [1]})", "true", false},
      {R"({"enum": [true]})", "1", false},
      {R"({"enum": [0]})", "false", false},
      {R"({"const": 10})", "10.0", true},
      {R"({"const": [1, {"a": 2}]})", "[1.0, {\"a\": 2.0}]", true},
      {R"({"const": [1, 2]})", "[2, 1]", false},
      {R"({"const": {"a": 1, "b": [true]}})", R"({"b": [true], "a": 1})", true},
      {R"({"const": {"a": 1}})", R"({"a": 1, "b": 2})", false},
      {R"({"const": {"a": [true]}})", R"({"a": [1]})", false},
      {R"({"const": null})", "null", true},
      {R"({"const": null})", "0", false},
      // Unsigned 64-bit values against bounds, without rounding through double.
      {R"({"maximum": 9007199254740992})", "9007199254740993", false},
      {R"({"maximum": 18446744073709551615})", "18446744073709551615", true},
      {R"({"maximum": 18446744073709551615})", "4294967296", true},
      {R"({"maximum": 18446744073709551615})", "-1", true},
      {R"({"minimum": 1})", "18446744073709551615", true},
      {R"({"maximum": 1})", "18446744073709551615", false},
      {R"({"minimum": 0})", "18446744073709551615", true},
      {R"({"maximum": 4294967295})", "4294967296", false},
      {R"({"maximum": 1e19})", "18446744073709551615", false},
      {R"({"minimum": -9223372036854775808})", "-9223372036854775808", true},
      {R"({"minimum": 0.5})", "0", false},
      {R"({"minimum": 0.5})", "1", true},
      {R"({"maximum": -0.5})", "-1", true},
      {R"({"exclusiveMinimum": 0})", "0", false},
      {R"({"exclusiveMinimum": 0})", "0.0001", true},
      {R"({"exclusiveMaximum": 10})", "10.0", false},
      {R"({"exclusiveMaximum": 10})", "9", true},
      {R"({"const": 18446744073709551615})", "18446744073709551615", true},
      {R"({"const": 18446744073709551615})", "18446744073709551614", false},
      {R"({"const": -1})", "18446744073709551615", false},
  };
  for (const auto& c : cases) {
    const auto schema = compiled(j(c.schema));
    EXPECT_EQ(schema.is_valid(j(c.instance)), c.valid) << c.schema << " " << c.instance;
  }
}

TEST(JsonSchemaValidator, LengthsCountCodePoints) {
  const auto schema = compiled(j(R"({"type": "string", "minLength": 2, "maxLength": 3})"));
  const std::pair<std::string, std::string> cases[] = {
      {"\"ab\"", "ok"},
      {"\"a\"", "|minLength|/minLength|must be at least 2 characters long, found 1"},
      // One astral character is four bytes but one code point.
      {"\"\xF0\x9F\x98\x80\"", "|minLength|/minLength|must be at least 2 characters long, found 1"},
      {"\"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\"", "ok"},
      {"\"\\ud83d\\ude00\xC3\xA9\"", "ok"},
      {"\"abcd\"", "|maxLength|/maxLength|must be at most 3 characters long, found 4"},
      {"\"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\"", "|maxLength|/maxLength|must be at most 3 characters long, found 4"},
      {"5", "|type|/type|must be of type string, found integer"},
  };
  for (const auto& [instance, expected] : cases) {
    EXPECT_EQ(first(schema, j(instance)), expected) << instance;
  }
  const auto menu_path = compiled(j(R"({"type":"array","minItems":1,"maxItems":16,
                                         "items":{"type":"string","minLength":1,"maxLength":200}})"));
  EXPECT_EQ(first(menu_path, Json(std::vector<std::string>(16, std::string(200, 'x')))), "ok");
  EXPECT_EQ(first(menu_path, Json(std::vector<std::string>(17, "x"))),
            "|maxItems|/maxItems|must hold at most 16 items, found 17");
  EXPECT_EQ(first(menu_path, Json::array()), "|minItems|/minItems|must hold at least 1 item, found 0");
  EXPECT_EQ(first(menu_path, j(R"(["File", ""])")),
            "/1|minLength|/items/minLength|must be at least 1 character long, found 0");
  EXPECT_EQ(first(menu_path, Json(std::vector<std::string>{std::string(201, 'x')})),
            "/0|maxLength|/items/maxLength|must be at most 200 characters long, found 201");
}

TEST(JsonSchemaValidator, AlternativesReportTheErrorOfTheMeantAlternative) {
  // A nullable record, as outputs publish it.
  const auto nullable = compiled(j(R"({"type": "object", "properties": {
      "frame": {"anyOf": [{"type": "object", "properties": {"x": {"type": "number"}}, "required": ["x"]},
                          {"type": "null"}]},
      "status": {"oneOf": [{"type": "string", "const": "excluded"}, {"type": "string", "const": "not_present"}]},
      "mode": {"anyOf": [{"type": "string", "enum": ["a", "b"]}, {"type": "null"}]},
      "source": {"oneOf": [
        {"type": "object", "properties": {"kind": {"type": "string", "enum": ["window"]},
                                          "pid": {"type": "integer", "minimum": 0}}, "required": ["kind", "pid"]},
        {"type": "object", "properties": {"kind": {"type": "string", "enum": ["primary_desktop"]},
                                          "display_id": {"type": "string", "enum": ["primary"]}},
         "required": ["kind", "display_id"]}]},
      "either": {"anyOf": [{"type": "string", "minLength": 3}, {"type": "integer", "minimum": 10}]},
      "overlap": {"oneOf": [{"type": "integer"}, {"minimum": 0}]}}})"));
  const std::pair<std::string, std::string> cases[] = {
      {R"({"frame": null, "status": "excluded", "mode": null})", "ok"},
      {R"({"frame": {"x": 1}, "mode": "b", "source": {"kind": "window", "pid": 3}})", "ok"},
      {R"({"frame": {}})", "/frame|required|/properties/frame/anyOf/0/required|missing required property \"x\""},
      {R"({"frame": {"x": "1"}})", "/frame/x|type|/properties/frame/anyOf/0/properties/x/type|"
                                   "must be of type number, found string"},
      {R"({"frame": 5})", "/frame|anyOf|/properties/frame/anyOf|must match at least one of the 2 alternatives"},
      {R"({"status": "nope"})", "/status|oneOf|/properties/status/oneOf|must be one of \"excluded\", \"not_present\""},
      {R"({"mode": "c"})", "/mode|anyOf|/properties/mode/anyOf|must be one of \"a\", \"b\", null"},
      {R"({"source": {"kind": "window", "pid": -1}})",
       "/source/pid|minimum|/properties/source/oneOf/0/properties/pid/minimum|must be at least 0, found -1"},
      {R"({"source": {"kind": "primary_desktop"}})",
       "/source|required|/properties/source/oneOf/1/required|missing required property \"display_id\""},
      {R"({"source": {"kind": "tab"}})",
       "/source|oneOf|/properties/source/oneOf|must match exactly one of the 2 alternatives, matches none"},
      {R"({"either": "ab"})", "/either|minLength|/properties/either/anyOf/0/minLength|"
                              "must be at least 3 characters long, found 2"},
      {R"({"either": 2})", "/either|minimum|/properties/either/anyOf/1/minimum|must be at least 10, found 2"},
      {R"({"overlap": 5})",
       "/overlap|oneOf|/properties/overlap/oneOf|must match exactly one of the 2 alternatives, matches 0 and 1"},
      // The integer alternative is ruled out by its type: the other one speaks.
      {R"({"overlap": -5.5})", "/overlap|minimum|/properties/overlap/oneOf/1/minimum|must be at least 0, found -5.5"},
      {R"({"overlap": 2.5})", "ok"},
  };
  for (const auto& [instance, expected] : cases) {
    EXPECT_EQ(first(nullable, j(instance)), expected) << instance;
  }
}

TEST(JsonSchemaValidator, AllOfNotAndBooleanSchemas) {
  const auto schema = compiled(j(R"({"allOf": [{"type": "string"}, {"maxLength": 2}],
                                     "not": {"const": "no"}})"));
  EXPECT_EQ(first(schema, j("\"ok\"")), "ok");
  EXPECT_EQ(first(schema, j("\"no\"")), "|not|/not|must not match the schema in \"not\"");
  EXPECT_EQ(first(schema, j("\"long\"")), "|maxLength|/allOf/1/maxLength|must be at most 2 characters long, found 4");
  EXPECT_EQ(first(compiled(Json(false)), j("1")), "|false||no value is allowed here");
  EXPECT_EQ(first(compiled(Json(true)), j("[1, {}]")), "ok");
  const auto closed = compiled(j(R"({"properties": {"a": false, "b": true}, "additionalProperties": {"type": "integer"}})"));
  EXPECT_EQ(first(closed, j(R"({"b": [], "c": 1})")), "ok");
  EXPECT_EQ(first(closed, j(R"({"a": 1})")), "/a|false|/properties/a|no value is allowed here");
  EXPECT_EQ(first(closed, j(R"({"c": "x"})")), "/c|type|/additionalProperties/type|must be of type integer, found string");
  // Keywords of another type do not apply.
  const auto mixed = compiled(j(R"({"minimum": 5, "minLength": 5, "minItems": 5, "required": ["a"], "pattern": "^x"})"));
  for (const char* instance : {"null", "true", "\"xxxxx\"", "[1,2,3,4,5]", "{\"a\": 1}", "7"}) {
    EXPECT_EQ(first(mixed, j(instance)), "ok") << instance;
  }
}

TEST(JsonSchemaValidator, AnnotationsAndUnknownKeywordsAreIgnored) {
  const auto schema = compiled(j(R"({"type": "integer", "format": "uint32", "title": "T", "description": "d",
                                     "default": "not an integer", "examples": [1], "x-note": {"type": "string"},
                                     "deprecated": true, "$comment": "c", "readOnly": true})"));
  EXPECT_TRUE(schema.is_valid(j("4294967296")));
  EXPECT_FALSE(schema.is_valid(j("\"4\"")));
}

TEST(JsonSchemaValidator, ReferencesToTheRootAndToDefinitions) {
  const auto tree = compiled(j(R"({"type": "object", "properties": {
      "name": {"type": "string"},
      "children": {"type": "array", "items": {"$ref": "#"}},
      "parent": {"anyOf": [{"$ref": "#/$defs/Link"}, {"type": "null"}]}},
    "required": ["name"], "additionalProperties": false,
    "$defs": {"Link": {"type": "object", "properties": {"name": {"$ref": "#/properties/name"}}}}})"));
  EXPECT_EQ(first(tree, j(R"({"name": "a", "children": [{"name": "b", "children": []}], "parent": null})")), "ok");
  EXPECT_EQ(first(tree, j(R"({"name": "a", "children": [{"name": "b", "children": [{"label": "c"}]}]})")),
            "/children/0/children/0|additionalProperties|/additionalProperties|property \"label\" is not allowed");
  EXPECT_EQ(first(tree, j(R"({"name": "a", "parent": {"name": 5}})")),
            "/parent/name|type|/properties/name/type|must be of type string, found integer");
  // Escaped pointer tokens and percent-encoding in the fragment.
  const auto escaped = compiled(j(R"({"$defs": {"a/b~c d": {"type": "integer"}},
                                      "properties": {"x": {"$ref": "#/$defs/a~1b~0c%20d"}}})"));
  EXPECT_EQ(first(escaped, j(R"({"x": "1"})")), "/x|type|/$defs/a~1b~0c d/type|must be of type integer, found string");
  // $ref applies together with its sibling keywords.
  const auto sibling = compiled(j(R"({"$defs": {"n": {"type": "integer"}}, "$ref": "#/$defs/n", "minimum": 3})"));
  EXPECT_FALSE(sibling.is_valid(j("2")));
  EXPECT_FALSE(sibling.is_valid(j("3.5")));
  EXPECT_TRUE(sibling.is_valid(j("3")));
}

TEST(JsonSchemaValidator, SharedDefinitionsUnderAlternativesStayPolynomial) {
  // Each level offers two alternatives that both lead to the next level: a
  // naive walk of a failing value takes 2^40 steps.
  Json defs = Json::object();
  constexpr int kLevels = 40;
  for (int i = 0; i < kLevels; ++i) {
    const std::string next = fmt::format("#/$defs/d{}", i + 1);
    defs[fmt::format("d{}", i)] = {{"anyOf", Json::array({{{"$ref", next}}, {{"$ref", next}, {"minLength", 0}}})}};
  }
  defs[fmt::format("d{}", kLevels)] = {{"type", "integer"}};
  const auto chain = compiled(Json{{"$defs", defs}, {"$ref", "#/$defs/d0"}});
  EXPECT_TRUE(chain.is_valid(j("1")));
  EXPECT_FALSE(chain.validate(j("\"x\"")).has_value());
  EXPECT_FALSE(chain.validate_all(j("\"x\"")).empty());

  // The same through recursion: both alternatives descend into one member.
  const auto recursive = compiled(j(R"({"type": "object", "anyOf": [
      {"properties": {"a": {"$ref": "#"}}, "required": ["x"]},
      {"properties": {"a": {"$ref": "#"}}, "required": ["y"]}]})"));
  Json deep = 5;
  for (int i = 0; i < 100; ++i) deep = Json{{"a", deep}, {"x", 1}};
  // Both alternatives fit the value equally well, so the anyOf speaks as a whole.
  EXPECT_EQ(first(recursive, deep), "|anyOf|/anyOf|must match at least one of the 2 alternatives");
  Json fine = Json{{"y", 1}};
  for (int i = 0; i < 100; ++i) fine = Json{{"a", fine}, {"y", 1}};
  EXPECT_EQ(first(recursive, fine), "ok");
}

TEST(JsonSchemaValidator, DeepValuesFailInsteadOfExhaustingTheStack) {
  const auto nested = compiled(j(R"({"type": "array", "items": {"$ref": "#"}})"));
  auto wrap = [](Json inner) {
    Json outer = Json::array();
    outer.push_back(std::move(inner));
    return outer;
  };
  Json shallow = Json::array();
  for (int i = 0; i < 200; ++i) shallow = wrap(std::move(shallow));
  EXPECT_TRUE(nested.is_valid(shallow));

  // Built in code, far deeper than any parser would let through.
  Json deep = Json::array();
  for (int i = 0; i < 100000; ++i) deep = wrap(std::move(deep));
  EXPECT_FALSE(nested.is_valid(deep));
  const auto error = nested.validate(deep);
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().keyword, "depth");
  EXPECT_EQ(error.error().message, "value is nested too deeply to validate");
  // Two schema applications per level: the array, then the "$ref" of its items.
  EXPECT_EQ(std::count(error.error().instance_location.begin(), error.error().instance_location.end(), '/'),
            static_cast<long>(CompiledSchema::kMaxFrames / 2));
  const auto all = nested.validate_all(deep);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].keyword, "depth");
  // Under alternatives the depth is still what is reported.
  const auto alternatives = compiled(j(R"({"anyOf": [{"type": "array", "items": {"$ref": "#"}}, {"type": "null"}]})"));
  const auto under = alternatives.validate(deep);
  ASSERT_FALSE(under);
  EXPECT_EQ(under.error().keyword, "depth");
  // A schema that does not walk into the value does not care how deep it is.
  EXPECT_TRUE(compiled(j(R"({"type": "array", "minItems": 1})")).is_valid(deep));
}

TEST(JsonSchemaValidator, RefusesSchemasItCannotHonour) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"uniqueItems": true})", "unsupported keyword \"uniqueItems\" at the root"},
      {R"({"properties": {"a": {"patternProperties": {}}}})", "unsupported keyword \"patternProperties\" at /properties/a"},
      {R"({"if": {}, "then": {}})", "unsupported keyword \"if\" at the root"},
      {R"({"items": [{}]})",
       "\"items\" at the root must be a schema (a list of schemas is \"prefixItems\", not supported)"},
      {R"({"type": "float"})", "\"type\" at the root names an unknown type \"float\""},
      {R"({"type": ["string", "string"]})", "\"type\" at the root lists \"string\" twice"},
      {R"({"type": []})", "\"type\" at the root must be a type name or a non-empty list of them"},
      {R"({"required": ["a", "a"]})", "\"required\" at the root lists \"a\" twice"},
      {R"({"minLength": -1})", "\"minLength\" at the root must be a non-negative integer"},
      {R"({"maxItems": 1.5})", "\"maxItems\" at the root must be a non-negative integer"},
      {R"({"minimum": "0"})", "\"minimum\" at the root must be a number"},
      {R"({"anyOf": []})", "\"anyOf\" at the root must be a non-empty array of schemas"},
      {R"({"properties": {"a": 1}})", "schema at /properties/a must be an object or a boolean"},
      {R"j({"pattern": "(?=a)"})j", "\"pattern\" at the root \"(?=a)\" cannot be used: lookahead is not supported (offset 0)"},
      {R"({"$ref": "other.json#/a"})", "\"$ref\" at the root \"other.json#/a\" is not a reference into this document"},
      {R"({"$ref": "#/$defs/missing"})", "$ref at the root names no schema of this document"},
      {R"({"$ref": "#/properties"})", "$ref at the root names no schema of this document"},
      {R"({"$ref": "#/$defs/a~2"})", "\"$ref\" at the root \"#/$defs/a~2\" has a bad ~ escape"},
      {R"({"$ref": "#foo"})", "\"$ref\" at the root \"#foo\" is not a JSON Pointer fragment"},
      {R"({"$ref": "#/a%2"})", "\"$ref\" at the root \"#/a%2\" has a bad percent escape"},
      {R"({"$ref": "#"})", "$ref cycle through / never descends into the value"},
      {R"({"$defs": {"a": {"allOf": [{"$ref": "#/$defs/b"}]}, "b": {"not": {"$ref": "#/$defs/a"}}}})",
       "$ref cycle through /$defs/a never descends into the value"},
      {R"({"$schema": "http://json-schema.org/draft-07/schema#"})",
       "\"$schema\" at the root \"http://json-schema.org/draft-07/schema#\" is not the 2020-12 vocabulary"},
      {R"({"properties": {"a": {"$id": "x"}}})", "\"$id\" at /properties/a is only supported at the root"},
      {R"("schema")", "schema at the root must be an object or a boolean"},
  };
  for (const auto& [schema, message] : cases) {
    const auto result = CompiledSchema::compile(j(schema));
    ASSERT_FALSE(result) << schema;
    EXPECT_EQ(result.error(), message) << schema;
  }
  Json deep = Json::object();
  for (int i = 0; i < 200; ++i) deep = Json{{"not", deep}};
  const auto too_deep = CompiledSchema::compile(deep);
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().substr(0, 10), "schema at ");
  EXPECT_TRUE(CompiledSchema::compile(j(R"({"$schema": "https://json-schema.org/draft/2020-12/schema", "$id": "x"})")));
}

// Every integer member of at least 1000 (names and values as JSON text),
// by a plain walk, for comparison with what a check notes.
std::vector<std::string> large_integer_members(const Json& value) {
  std::vector<std::string> found;
  std::vector<const Json*> pending{&value};
  while (!pending.empty()) {
    const Json* at = pending.back();
    pending.pop_back();
    if (at->is_object()) {
      for (const auto& [name, member] : at->items()) {
        if (member.is_structured()) pending.push_back(&member);
        const bool large = member.is_number_unsigned()  ? member.get<std::uint64_t>() >= 1000
                           : member.is_number_integer() ? member.get<std::int64_t>() >= 1000
                                                        : false;
        if (large) found.push_back(name + "=" + compact(member) + "@" + fmt::format("{}", fmt::ptr(&member)));
      }
    } else if (at->is_array()) {
      for (const Json& element : *at) pending.push_back(&element);
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST(JsonSchemaValidator, AValidInstanceHasEveryLargeIntegerMemberNoted) {
  // Each instance is valid and hides large integers where the check has
  // its own reason not to look: members no property names, values accepted
  // by their kind, leaf schemas, arrays without "items", alternatives tried
  // and abandoned, definitions answered from memory, "not".
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", R"({"a": 1000, "b": {"c": [{"d": 5000}], "e": 999}, "f": -5000, "g": 1000.0, "h": [1000]})"},
      {R"({"type": "object", "properties": {"a": {"type": "object"}, "b": {}, "c": true}})",
       R"({"a": {"x": {"y": 2000}}, "b": [{"z": 3000}], "c": {"w": 1001}, "other": {"v": 4000}})"},
      {R"({"type": "object", "additionalProperties": {"type": "array"}})", R"({"a": [{"n": 1000}, [{"m": 1002}]]})"},
      {R"({"type": "object", "properties": {"a": {"enum": [{"k": 7000}, 1]}, "b": {"type": "array", "minItems": 1}}})",
       R"({"a": {"k": 7000}, "b": [{"p": 8000}]})"},
      {R"({"anyOf": [{"type": "object", "properties": {"a": {"type": "object", "required": ["q"]}},
                      "required": ["never"]},
                     {"type": "object"}]})",
       R"({"a": {"q": 1, "r": 9000}, "s": 9001})"},
      {R"({"oneOf": [{"type": "array"}, {"type": "object", "properties": {"t": {"type": "integer"}}}]})",
       R"({"t": 1000, "u": {"v": 1003}})"},
      {R"({"allOf": [{"type": "object"}, {"not": {"required": ["x"]}}]})", R"({"y": {"z": 1004}, "w": 1005})"},
      {R"({"$defs": {"node": {"type": "object", "properties": {"kids": {"type": "array", "items": {"$ref": "#/$defs/node"}}}}},
          "anyOf": [{"$ref": "#/$defs/node", "required": ["never"]}, {"$ref": "#/$defs/node"}]})",
       R"({"id": 1006, "kids": [{"id": 1007, "kids": [{"window_id": 18446744073709551615}]}]})"},
      {R"({"not": {"type": "string"}})", R"({"a": {"b": 1008}})"},
      {R"({"type": "array", "items": {"type": "object", "properties": {"a": {"type": "integer", "minimum": 0}},
           "additionalProperties": false}})",
       R"([{"a": 999}, {"a": 1000}, {}])"},
  };
  for (const auto& [schema_text, instance_text] : cases) {
    const auto schema = compiled(j(schema_text));
    Json instance = j(instance_text);
    std::vector<IntegerMember> noted;
    ASSERT_TRUE(schema.is_valid(instance, 1000, noted)) << schema_text;
    std::vector<std::string> seen;
    for (const IntegerMember& member : noted) {
      seen.push_back(std::string(member.name) + "=" + compact(*member.value) + "@" +
                     fmt::format("{}", fmt::ptr(member.value)));
    }
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    EXPECT_EQ(seen, large_integer_members(instance)) << schema_text << "\n" << instance_text;
  }

  // Built in code: a signed 64-bit integer counts as well as an unsigned one.
  const auto open = compiled(j("{}"));
  Json built = Json::object();
  built["signed"] = std::int64_t{1000};
  built["small"] = std::int64_t{999};
  std::vector<IntegerMember> noted;
  ASSERT_TRUE(open.is_valid(built, 1000, noted));
  ASSERT_EQ(noted.size(), 1u);
  EXPECT_EQ(noted[0].name, "signed");
  EXPECT_EQ(noted[0].value, &built["signed"]);
}

TEST(JsonSchemaValidator, OneCompiledSchemaServesManyThreads) {
  const auto schema = compiled(click_input());
  const Json good = j(R"({"target": {"kind": "window", "pid": 4}, "delivery_mode": "background"})");
  const Json bad = j(R"({"target": {"kind": "window", "pid": 4}, "delivery_mode": "sideways"})");
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        if (!schema.validate(good)) ++failures[t];
        const auto e = schema.validate(bad);
        if (e || e.error().instance_location != "/delivery_mode") ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace zor::driver::contract::jsonschema
