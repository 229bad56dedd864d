#include "driver/core/tool/input_schema.h"

#include <gtest/gtest.h>

#include <map>

namespace zor::driver::core::tool {
namespace {

const Json kTarget = Json::parse(R"({"type":"object","properties":{"kind":{"type":"string"}}})");

// Contract entries for the tools the augmentation looks up.
class FakeCatalog : public ContractCatalogView {
 public:
  FakeCatalog() {
    Json with_target = Json::object();
    with_target["type"] = "object";
    with_target["properties"] = Json::object();
    with_target["properties"]["target"] = kTarget;
    for (const char* name : {"click", "move_cursor", "scroll"}) {
      schemas_[name] = with_target;
    }
    schemas_["drag"] = Json::parse(R"({"type":"object","properties":{"from":{}}})");  // no target
  }
  std::optional<ContractEntryView> find_entry(std::string_view name) const override {
    auto it = schemas_.find(std::string(name));
    if (it == schemas_.end()) {
      return std::nullopt;
    }
    return ContractEntryView{it->first, "", &it->second, {}};
  }

 private:
  std::map<std::string, Json> schemas_;
};

std::vector<std::string> property_names(const Json& schema) {
  std::vector<std::string> names;
  for (auto it = schema["properties"].begin(); it != schema["properties"].end(); ++it) {
    names.push_back(it.key());
  }
  return names;
}

using Names = std::vector<std::string>;

TEST(AugmentInputSchema, MergesTheCommonProperties) {
  const FakeCatalog catalog;
  const Json closed = Json::parse(R"({"type":"object","properties":{"x":{"type":"integer"}},"additionalProperties":false})");
  const Json open = Json::parse(R"({"type":"object","properties":{"x":{"type":"integer"}}})");
  const Json open_true = Json::parse(R"({"type":"object","properties":{"x":{}},"additionalProperties":true})");
  const Json open_schema =
      Json::parse(R"({"type":"object","properties":{"x":{}},"additionalProperties":{"type":"string"}})");

  struct Case {
    std::string tool;
    const Json* schema;
    Names expected;
  };
  const std::vector<Case> cases = {
      {"list_windows", &closed, {"x", "session"}},
      {"list_windows", &open, {"x"}},
      {"list_windows", &open_true, {"x"}},
      {"list_windows", &open_schema, {"x"}},
      {"click", &closed, {"x", "session", "ui_tree_revision", "target"}},
      {"click", &open, {"x", "ui_tree_revision", "target"}},
      {"set_value", &closed, {"x", "session", "ui_tree_revision"}},
      {"move_cursor", &closed, {"x", "session", "target"}},
      {"drag", &closed, {"x", "session", "ui_tree_revision"}},   // entry without `target`
      {"hotkey", &closed, {"x", "session", "ui_tree_revision"}},  // no entry at all
  };
  for (const auto& c : cases) {
    const Json before = *c.schema;
    const Json merged = augment_tool_input_schema(c.tool, *c.schema, catalog);
    EXPECT_EQ(property_names(merged), c.expected) << c.tool << " " << compact(*c.schema);
    EXPECT_EQ(compact(*c.schema), compact(before));  // input untouched
    EXPECT_FALSE(merged.contains("required"));
  }

  const Json click = augment_tool_input_schema("click", closed, catalog);
  EXPECT_EQ(compact(click["properties"]["session"]),
            R"({"type":"string","description":"For multi-call work, prefer a short public session label and repeat )"
            R"(it on every call that accepts it."})");
  EXPECT_EQ(click["properties"]["session"]["description"].get<std::string>().size(), 101u);
  const Json& revision = click["properties"]["ui_tree_revision"];
  EXPECT_EQ(compact(Json::array({revision["type"], revision["minimum"]})), R"(["integer",0])");
  EXPECT_EQ(revision["description"].get<std::string>().size(), 351u);
  EXPECT_EQ(revision.begin().key(), "type");
  EXPECT_EQ(compact(click["properties"]["target"]), compact(kTarget));
}

TEST(AugmentInputSchema, AgainstTheProcessContract) {
  const auto window_state = process_contract_catalog().find_entry("get_window_state");
  ASSERT_TRUE(window_state.has_value());
  // It declares `session` itself and takes neither revision nor target.
  EXPECT_EQ(compact(augment_tool_input_schema("get_window_state", *window_state->input_schema)),
            compact(*window_state->input_schema));

  const auto click = process_contract_catalog().find_entry("click");
  ASSERT_TRUE(click.has_value());
  const Json merged = augment_tool_input_schema("click", *click->input_schema);
  ASSERT_TRUE(merged["properties"].contains("ui_tree_revision"));
  EXPECT_EQ(compact(merged["properties"]["target"]), compact((*click->input_schema)["properties"]["target"]));
}

TEST(AugmentInputSchema, KeepsDeclaredPropertiesAndReplacesTargetInPlace) {
  const FakeCatalog catalog;
  const Json declared = Json::parse(
      R"({"type":"object","properties":{"session":{"type":"string","description":"own"},"target":{"old":1},)"
      R"("ui_tree_revision":{"type":"integer"},"y":{}},"additionalProperties":false})");
  const Json merged = augment_tool_input_schema("click", declared, catalog);
  EXPECT_EQ(property_names(merged), (Names{"session", "target", "ui_tree_revision", "y"}));
  EXPECT_EQ(merged["properties"]["session"]["description"], "own");
  EXPECT_EQ(compact(merged["properties"]["target"]), compact(kTarget));
  EXPECT_EQ(compact(merged["properties"]["ui_tree_revision"]), R"({"type":"integer"})");

  // Without a properties object nothing is added, whatever the tool.
  for (const char* text : {R"({"type":"object","additionalProperties":false})", R"({"properties":[]})", "true"}) {
    const Json schema = Json::parse(text);
    EXPECT_EQ(compact(augment_tool_input_schema("click", schema, catalog)), compact(schema));
  }
}

struct CoercionCase {
  const char* property;  // the property schema
  Json value;
  Json expected;
};

TEST(CoerceStringArguments, FollowsTheSchemaTypes) {
  const std::vector<CoercionCase> cases = {
      // booleans
      {R"({"type":"boolean"})", " TRUE ", true},
      {R"({"type":"boolean"})", "False", false},
      {R"({"type":"boolean"})", "\xE3\x80\x80true\xC2\xA0", true},  // Unicode white space around
      {R"({"type":"boolean"})", "yes", "yes"},
      {R"({"type":"boolean"})", "1", "1"},
      // integers
      {R"({"type":"integer"})", "42", 42},
      {R"({"type":"integer"})", "+42", 42},
      {R"({"type":"integer"})", "-42", -42},
      {R"({"type":"integer"})", " 7\n", 7},
      {R"({"type":"integer"})", "18446744073709551615", Json(std::uint64_t{18446744073709551615ull})},
      {R"({"type":"integer"})", "+18446744073709551615", Json(std::uint64_t{18446744073709551615ull})},
      {R"({"type":"integer"})", "-9223372036854775808", Json(std::int64_t{-9223372036854775807ll - 1})},
      {R"({"type":"integer"})", "18446744073709551616", "18446744073709551616"},
      {R"({"type":"integer"})", "-9223372036854775809", "-9223372036854775809"},
      {R"({"type":"integer"})", "1.5", "1.5"},
      {R"({"type":"integer"})", "", ""},
      {R"({"type":"integer"})", "+", "+"},
      {R"({"type":"integer"})", "-", "-"},
      {R"({"type":"integer"})", "+-1", "+-1"},
      {R"({"type":"integer"})", "12a", "12a"},
      {R"({"type":"integer"})", "0x10", "0x10"},
      {R"({"type":"integer"})", "1 2", "1 2"},
      // numbers
      {R"({"type":"number"})", "1.5", 1.5},
      {R"({"type":"number"})", "1e3", 1000.0},
      {R"({"type":"number"})", "+2.5", 2.5},
      {R"({"type":"number"})", "-.5", -0.5},
      {R"({"type":"number"})", "5.", 5.0},
      {R"({"type":"number"})", "1e-400", 0.0},
      {R"({"type":"number"})", "1e400", "1e400"},
      {R"({"type":"number"})", "inf", "inf"},
      {R"({"type":"number"})", "-infinity", "-infinity"},
      {R"({"type":"number"})", "NaN", "NaN"},
      {R"({"type":"number"})", "nan(1)", "nan(1)"},
      {R"({"type":"number"})", "0x1p3", "0x1p3"},
      {R"({"type":"number"})", "1e", "1e"},
      {R"({"type":"number"})", "++1", "++1"},
      {R"({"type":"number"})", ".", "."},
      // mixed types
      {R"({"type":["string","integer"]})", "42", "42"},
      {R"({"type":"integer","anyOf":[{"type":"string"}]})", "42", "42"},
      {R"({"anyOf":[{"type":"integer"},{"type":"null"}]})", "42", 42},
      {R"({"oneOf":[{"type":["null","number"]}]})", "2.5", 2.5},
      {R"({"type":["boolean","integer"]})", "true", true},
      {R"({"type":["boolean","integer"]})", "7", 7},
      {R"({"type":["integer","number"]})", "2.5", "2.5"},
      {R"({"type":["integer","number"]})", "3", 3},
      {R"({"allOf":[{"type":"integer"}]})", "3", "3"},                     // not visited
      {R"({"anyOf":[{"anyOf":[{"type":"integer"}]}]})", "3", "3"},         // too deep
      {R"({})", "3", "3"},
      {R"(true)", "3", "3"},
      // non-string values stay
      {R"({"type":"integer"})", 5, 5},
      {R"({"type":"boolean"})", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    Json schema = Json::object();
    schema["properties"] = Json::object();
    schema["properties"]["p"] = Json::parse(c.property);
    Json arguments = Json::object();
    arguments["p"] = c.value;
    coerce_string_arguments_to_schema_types(schema, arguments);
    EXPECT_TRUE(strict_equal(arguments["p"], c.expected))
        << c.property << " " << compact(c.value) << " -> " << compact(arguments["p"]);
  }
}

TEST(CoerceStringArguments, LeavesUndeclaredArgumentsAndOtherShapes) {
  const Json schema = Json::parse(R"({"properties":{"n":{"type":"integer"}}})");
  Json arguments = Json::parse(R"({"m":"1","n":"2","o":"3"})");
  coerce_string_arguments_to_schema_types(schema, arguments);
  EXPECT_EQ(compact(arguments), R"({"m":"1","n":2,"o":"3"})");

  Json array = Json::parse(R"(["1"])");
  coerce_string_arguments_to_schema_types(schema, array);
  EXPECT_EQ(compact(array), R"(["1"])");
  Json same = Json::parse(R"({"n":"2"})");
  coerce_string_arguments_to_schema_types(Json::parse(R"({"properties":[]})"), same);
  EXPECT_EQ(compact(same), R"({"n":"2"})");
}

TEST(DeliveryMode, FoldsDispatchIntoDeliveryMode) {
  ToolDefinition declares{"click", "", Json::parse(R"({"properties":{"delivery_mode":{"type":"string"},"x":{}}})"), {}};
  ToolDefinition silent{"list_windows", "", Json::parse(R"({"properties":{"x":{}}})"), {}};
  ToolDefinition not_object{"other", "", Json::parse(R"({"properties":{"delivery_mode":true}})"), {}};

  struct Case {
    const ToolDefinition* definition;
    const char* arguments;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {&declares, R"({"dispatch":"Foreground","x":1})", R"({"x":1,"delivery_mode":"foreground"})"},
      {&declares, R"({"delivery_mode":"fg","x":1})", R"({"delivery_mode":"background","x":1})"},
      {&declares, R"({"delivery_mode":"FOREGROUND"})", R"({"delivery_mode":"foreground"})"},
      {&declares, R"({"delivery_mode":" foreground"})", R"({"delivery_mode":"background"})"},
      {&declares, R"({"delivery_mode":1,"dispatch":"foreground"})", R"({"delivery_mode":"background"})"},
      {&declares, R"({"dispatch":"background","delivery_mode":"foreground"})", R"({"delivery_mode":"foreground"})"},
      {&declares, R"({"dispatch":null})", R"({"delivery_mode":"background"})"},
      {&declares, R"({"x":1})", R"({"x":1})"},
      {&silent, R"({"dispatch":"foreground"})", R"({"dispatch":"foreground"})"},
      {&not_object, R"({"dispatch":"foreground"})", R"({"dispatch":"foreground"})"},
  };
  for (const auto& c : cases) {
    Json arguments = Json::parse(c.arguments);
    normalize_delivery_mode_argument(*c.definition, arguments);
    EXPECT_EQ(compact(arguments), c.expected) << c.arguments;
  }
}

TEST(ToolNameSets, AreExact) {
  EXPECT_TRUE(accepts_ui_tree_revision("double_click"));
  EXPECT_FALSE(accepts_ui_tree_revision("move_cursor"));
  EXPECT_FALSE(accepts_ui_tree_revision("Click"));
  EXPECT_TRUE(accepts_action_target("move_cursor"));
  EXPECT_FALSE(accepts_action_target("set_value"));
  EXPECT_FALSE(accepts_action_target("click "));
}

}  // namespace
}  // namespace zor::driver::core::tool
