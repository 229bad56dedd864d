#include "driver/contract/jsonschema/document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "driver/contract/jsonschema/validator.h"

namespace zor::driver::contract::jsonschema {
namespace {

Json doc_json(std::string_view text) { return Json::parse(text); }

CompiledSchema schema_of(const Json& schema) {
  auto c = CompiledSchema::compile(schema);
  EXPECT_TRUE(c) << (c ? "" : c.error());
  if (!c) std::abort();
  return *c;
}

std::string verdict_text(const std::expected<void, ValidationError>& result) {
  if (result) return "ok";
  const auto& e = result.error();
  return e.instance_location + "|" + e.keyword + "|" + e.schema_location + "|" + e.message;
}

std::vector<std::string> all_texts(const std::vector<ValidationError>& errors) {
  std::vector<std::string> out;
  for (const auto& e : errors) out.push_back(e.instance_location + "|" + e.schema_location + "|" + e.message);
  return out;
}

// The value checked as a tree, as a document copied from it and as a document
// read from its text: the same answer and the same errors every time.
void expect_same_everywhere(const CompiledSchema& schema, const Json& instance, std::string_view label) {
  const auto copied = Document::of(instance);
  ASSERT_TRUE(copied) << copied.error();
  const auto parsed = Document::parse(instance.dump());
  ASSERT_TRUE(parsed) << parsed.error();
  const std::string tree = verdict_text(schema.validate(instance));
  EXPECT_EQ(verdict_text(schema.validate(*copied)), tree) << label;
  EXPECT_EQ(verdict_text(schema.validate(*parsed)), tree) << label;
  EXPECT_EQ(schema.is_valid(*copied), tree == "ok") << label;
  EXPECT_EQ(schema.is_valid(*parsed), tree == "ok") << label;
  const auto every = all_texts(schema.validate_all(instance, 50));
  EXPECT_EQ(all_texts(schema.validate_all(*copied, 50)), every) << label;
  EXPECT_EQ(all_texts(schema.validate_all(*parsed, 50)), every) << label;
}

// Rows of the kind tool results hold (many of them, so that a document's
// walk resolves names through its table) and one more closed object of
// more than 64 properties.
Json rows_schema() {
  Json wide = Json::object();
  for (int i = 0; i < 70; ++i) wide[fmt::format("p{}", i)] = {{"type", "integer"}, {"minimum", i % 2 == 0 ? 0 : -5}};
  Json schema = doc_json(R"({
    "type": "object", "required": ["rows"],
    "properties": {
      "rows": {"type": "array", "items": {
        "type": "object", "required": ["index", "role"],
        "properties": {
          "index": {"type": "integer", "minimum": 0},
          "signed": {"type": "integer", "minimum": -3},
          "positive": {"type": ["integer", "null"], "minimum": 1},
          "role": {"type": "string", "enum": ["button", "edit", "text", "pane", "link"]},
          "token": {"type": ["string", "null"], "pattern": "^s[0-9a-f]{8}:[0-9]+$"},
          "label": {"type": ["string", "null"], "maxLength": 8},
          "flag": {"type": "boolean"},
          "whole": {"type": "integer"},
          "ratio": {"type": "number", "exclusiveMaximum": 1},
          "actions": {"type": ["array", "null"], "items": {"type": "string"}},
          "frame": {"type": ["object", "null"], "required": ["x", "y"],
                    "properties": {"x": {"type": "number"}, "y": {"type": "number"}},
                    "additionalProperties": false},
          "kind": {"const": {"a": [1, 2.0]}},
          "tag": {"anyOf": [{"type": "null"}, {"type": "object", "properties": {"k": {"const": "x"}}}]}},
        "additionalProperties": {"type": "string"}}},
      "wide": {"type": "object", "additionalProperties": false}}})");
  schema["properties"]["wide"]["properties"] = wide;
  return schema;
}

Json good_row(int i) {
  Json row = {{"index", i},
              {"role", i % 2 == 0 ? "button" : "text"},
              {"token", fmt::format("s0000002a:{}", i)},
              {"label", i % 3 == 0 ? Json(nullptr) : Json("Ünï " + std::to_string(i % 100))},
              {"flag", true},
              {"whole", 2.0},
              {"ratio", 0.5},
              {"actions", {"invoke", "focus"}},
              {"frame", {{"x", 1}, {"y", -2.5}}},
              {"extra", "free text"}};
  if (i % 4 == 0) row["positive"] = nullptr;
  return row;
}

TEST(JsonSchemaDocument, SameVerdictsAndErrorsAsTheTree) {
  const auto schema = schema_of(rows_schema());
  // What breaks one row, at a place of its own in a long list.
  const std::pair<std::string, Json> faults[] = {
      {"none", Json()},
      {"index", -1},
      {"index", 1.5},
      {"index", std::uint64_t{18446744073709551615u}},
      {"signed", -4},
      {"signed", -3},
      {"positive", 0},
      {"positive", std::uint64_t{0}},
      {"positive", 1.0},
      {"role", "slider"},
      {"role", 3},
      {"token", "s0000002A:1"},
      {"label", "ÜÜÜÜÜÜÜÜÜ"},
      {"label", "ÜÜÜÜÜÜÜÜ"},
      {"flag", "true"},
      {"whole", 2.5},
      {"ratio", 1},
      {"ratio", 0.999999},
      {"actions", {"a", 1, nullptr}},
      {"actions", Json::object()},
      {"frame", {{"x", 1}}},
      {"frame", {{"x", 1}, {"y", 2}, {"z", 3}}},
      {"frame", "here"},
      {"kind", doc_json(R"({"a": [1, 2]})")},
      {"kind", doc_json(R"({"a": [1, 2, 3]})")},
      {"kind", doc_json(R"({"a": [true, 2]})")},
      {"tag", doc_json(R"({"k": "x"})")},
      {"tag", doc_json(R"({"k": "y"})")},
      {"tag", 5},
      {"extra", 5},
      {"a~b/c", false},
  };
  for (const auto& [member, value] : faults) {
    Json rows = Json::array();
    for (int i = 0; i < 150; ++i) rows.push_back(good_row(i));
    if (member != "none") rows[117][member] = value;
    expect_same_everywhere(schema, Json{{"rows", rows}}, member + " = " + value.dump());
  }
  // Missing members, wrong kinds at the top, and a value of no object at all.
  Json rows = Json::array();
  for (int i = 0; i < 150; ++i) rows.push_back(good_row(i));
  rows[5].erase("role");
  rows[9].erase("index");
  rows[9].erase("role");
  expect_same_everywhere(schema, Json{{"rows", rows}}, "missing members");
  expect_same_everywhere(schema, Json{{"rows", Json::array()}, {"wide", {{"p1", -5}, {"p69", -1}, {"q", 0}}}},
                         "wide object");
  expect_same_everywhere(schema, Json::object(), "empty object");
  expect_same_everywhere(schema, Json::array({1, 2}), "array");
  expect_same_everywhere(schema, Json("text"), "string");
}

// Small values (below the size where a document builds its table of names)
// against references, alternatives and constants.
TEST(JsonSchemaDocument, SmallValuesAndAlternatives) {
  const auto schema = schema_of(doc_json(R"({
    "$defs": {"node": {"type": "object", "required": ["name"], "properties": {
      "name": {"type": "string", "minLength": 1},
      "children": {"type": "array", "items": {"$ref": "#/$defs/node"}}}}},
    "oneOf": [
      {"type": "object", "required": ["kind", "root"],
       "properties": {"kind": {"const": "tree"}, "root": {"$ref": "#/$defs/node"}}},
      {"type": "object", "required": ["kind", "count"],
       "properties": {"kind": {"const": "count"}, "count": {"type": "integer", "maximum": 9}}},
      {"type": "object", "required": ["kind"], "additionalProperties": false,
       "properties": {"kind": {"enum": ["none", "empty", null, 1]}}}]})"));
  const char* const cases[] = {
      R"({"kind": "tree", "root": {"name": "a", "children": [{"name": "b"}, {"name": "c", "children": []}]}})",
      R"({"kind": "tree", "root": {"name": "a", "children": [{"name": ""}]}})",
      R"({"kind": "tree", "root": {"children": []}})",
      R"({"kind": "count", "count": 9})",
      R"({"kind": "count", "count": 10})",
      R"({"kind": "count", "count": 9.0})",
      R"({"kind": "none"})",
      R"({"kind": 1.0})",
      R"({"kind": "none", "more": 1})",
      R"({"kind": "other"})",
      R"({"kind": null, "count": 1})",
      R"([])",
      R"(null)",
  };
  for (const char* text : cases) expect_same_everywhere(schema, doc_json(text), text);
}

// Names past the table's bound are looked up one by one, with the same answers.
TEST(JsonSchemaDocument, ManyDistinctNamesFallBackToLookups) {
  Json properties = Json::object();
  for (int i = 0; i < 40; ++i) properties[fmt::format("n{}", i)] = {{"type", "integer"}};
  Json shape = doc_json(R"({"type": "object", "properties": {"rows": {"type": "array",
                            "items": {"type": "object", "additionalProperties": false}}}})");
  shape["properties"]["rows"]["items"]["properties"] = properties;
  const auto schema = schema_of(shape);
  Json rows = Json::array();
  for (int i = 0; i < 40'000; ++i) {
    Json row = Json::object();
    row[fmt::format("n{}", i % 40)] = i;
    if (i % 1000 != 0) row[fmt::format("other{}", i)] = i;  // a name of its own, refused
    rows.push_back(std::move(row));
  }
  rows[39'999]["n3"] = "x";
  expect_same_everywhere(schema, Json{{"rows", rows}}, "40,000 names");
}

TEST(JsonSchemaDocument, ParseKeepsTheBoundsOfTextFromOutside) {
  EXPECT_FALSE(Document::parse(std::string(100, ' ') + "1", JsonLimits{.max_bytes = 100}));
  EXPECT_TRUE(Document::parse("[[[1]]]", JsonLimits{.max_depth = 3}));
  const auto deep = Document::parse("[[[[1]]]]", JsonLimits{.max_depth = 3});
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "JSON nesting exceeds the limit of 3 levels");
  // A hostile nesting far past the bound stops at the bound.
  EXPECT_FALSE(Document::parse(std::string(1'000'000, '[')));
  const char* const refused[] = {
      "",
      "{",
      R"({"a": 1,})",
      R"({"a": 1} x)",
      "\"\xff\"",
      // A repeated name, also after a nested object that uses it.
      R"({"a": 1, "a": 2})",
      R"({"a": {"a": 1, "b": 2}, "b": 0, "a": 3})",
      R"([{"x": 1}, {"y": 1, "x": 2, "y": 3}])",
  };
  for (const char* text : refused) EXPECT_FALSE(Document::parse(text)) << text;
  const char* const accepted[] = {
      R"({"a": {"a": 1}, "b": {"a": 2}})",
      R"([{"x": 1}, {"x": 2}])",
      R"({"": 1, "\u0000": 2})",
      "-0.0",
      "18446744073709551615",
  };
  for (const char* text : accepted) EXPECT_TRUE(Document::parse(text)) << text;
}

TEST(JsonSchemaDocument, DeepValuesFailAsOnTheTree) {
  // Nesting far past the evaluator's bound: copied without recursion, and
  // refused with "depth" where the schema walks into it, as the tree is.
  Json deep = 1;
  for (int i = 0; i < 100'000; ++i) deep = Json::array({std::move(deep)});
  const auto copied = Document::of(deep);
  ASSERT_TRUE(copied);
  const auto walks = schema_of(doc_json(R"({
    "$defs": {"a": {"type": ["array", "integer"], "items": {"$ref": "#/$defs/a"}}}, "$ref": "#/$defs/a"})"));
  EXPECT_EQ(verdict_text(walks.validate(*copied)), verdict_text(walks.validate(deep)));
  EXPECT_EQ(walks.validate(*copied).error().keyword, "depth");
  const auto looks = schema_of(doc_json(R"({"type": "array"})"));
  EXPECT_TRUE(looks.validate(*copied));
}

TEST(JsonSchemaDocument, RefusesWhatIsNotJson) {
  const Json binary = Json::binary({1, 2, 3});
  EXPECT_FALSE(Document::of(binary));
  EXPECT_FALSE(Document::of(Json{{"a", Json::array({1, binary})}}));
}

}  // namespace
}  // namespace zor::driver::contract::jsonschema
