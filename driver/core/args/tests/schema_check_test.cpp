#include "driver/core/args/schema_check.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zor::driver::core::args {
namespace {

// The contract entries the augmentation reads `target` from.
class TargetCatalog : public tool::ContractCatalogView {
 public:
  TargetCatalog() {
    target_schema_ = Json::parse(R"({"type":"object","properties":{"target":{"type":"object"}}})");
  }
  std::optional<tool::ContractEntryView> find_entry(std::string_view name) const override {
    if (name != "click" && name != "scroll") {
      return std::nullopt;
    }
    return tool::ContractEntryView{name, "", &target_schema_, {}};
  }

 private:
  Json target_schema_;
};

const std::string kClickHint =
    ". To target by role/name/app/window, send the same arguments as one run_steps step: run_steps "
    R"({"steps":[{"click": {...}}]})";

TEST(CheckArgumentsAgainstSchema, NamesUndeclaredKeysAndWhatIsAccepted) {
  const TargetCatalog catalog;
  const char* strict = R"({"type":"object","additionalProperties":false,)"
                       R"("properties":{"x":{},"session":{},"y":{},"button":{}}})";
  const char* strict_without_properties = R"({"type":"object","additionalProperties":false})";
  // click accepts, after augmentation: x, session, y, button, ui_tree_revision, target.
  const std::string click_accepts = "; accepted: x, y, button, ui_tree_revision, target";

  struct Case {
    const char* tool;
    const char* schema;
    const char* arguments;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"click", strict, R"({"x":1,"role":"button"})", "argument role" + click_accepts + kClickHint},
      {"click", strict, R"({"role":"button","x":1,"name":"OK"})", "arguments role, name" + click_accepts + kClickHint},
      {"click", strict, R"({"nth":1,"app":"a","label":"l","window":"w"})",
       "arguments nth, app, label, window" + click_accepts + kClickHint},
      {"click", strict, R"({"role":"button","foo":1})", "arguments role, foo" + click_accepts},
      {"click", strict, R"({"Role":"button"})", "argument Role" + click_accepts},
      {"click", strict, R"({"b":1,"x":1,"a":2})", "arguments b, a" + click_accepts},
      {"zoom", strict, R"({"role":"button"})", "argument role; accepted: x, y, button"},
      {"move_cursor", strict, R"({"name":"OK"})",
       "argument name; accepted: x, y, button. To target by role/name/app/window, send the same arguments as one "
       R"(run_steps step: run_steps {"steps":[{"move_cursor": {...}}]})"},
      // Declared by the schema or by the augmentation.
      {"click", strict, R"({"x":1,"session":"s","ui_tree_revision":3,"target":{}})", std::nullopt},
      {"zoom", R"({"additionalProperties":false,"properties":{"x":{}}})", R"({"session":"s"})", std::nullopt},
      // Only `additionalProperties` false is strict.
      {"click", R"({"properties":{"x":{}}})", R"({"role":1})", std::nullopt},
      {"click", R"({"properties":{"x":{}},"additionalProperties":true})", R"({"role":1})", std::nullopt},
      {"click", R"({"properties":{"x":{}},"additionalProperties":{"type":"string"}})", R"({"role":1})",
       std::nullopt},
      {"click", R"({"properties":{"x":{}},"additionalProperties":"false"})", R"({"role":1})", std::nullopt},
      {"click", R"({"properties":{"x":{}},"additionalProperties":0})", R"({"role":1})", std::nullopt},
      // Without properties every key is undeclared, `session` included.
      {"click", strict_without_properties, R"({"role":1})", "argument role; accepted: " + kClickHint},
      {"click", strict_without_properties, R"({"session":"s","role":1})", "arguments session, role; accepted: "},
      {"click", R"({"additionalProperties":false,"properties":[]})", R"({"x":1})", "argument x; accepted: "},
      // Not an object: nothing to say.
      {"click", strict, R"([{"role":1}])", std::nullopt},
      {"click", strict, R"("role")", std::nullopt},
      {"click", "true", R"({"role":1})", std::nullopt},
  };
  for (const auto& c : cases) {
    const tool::ToolDefinition definition{c.tool, "", Json::parse(c.schema), {}};
    EXPECT_EQ(check_arguments_against_schema(definition, Json::parse(c.arguments), catalog), c.expected)
        << c.tool << " " << c.schema << " " << c.arguments;
  }
}

TEST(CheckArgumentsAgainstSchema, AgainstThePublishedClick) {
  const tool::ToolDefinition click = tool::definition_from_contract(tool::process_contract_catalog(), "click");
  const auto message = check_arguments_against_schema(click, Json::parse(R"({"x":1,"role":"button","session":"s"})"));
  ASSERT_TRUE(message.has_value());
  EXPECT_TRUE(message->starts_with("argument role; accepted: ")) << *message;
  EXPECT_TRUE(message->ends_with(kClickHint)) << *message;
  EXPECT_NE(message->find(", ui_tree_revision"), std::string::npos) << *message;
  EXPECT_EQ(message->find("session"), std::string::npos) << *message;
  EXPECT_EQ(check_arguments_against_schema(click, Json::parse(R"({"x":1,"y":2,"session":"s"})")), std::nullopt);
}

}  // namespace
}  // namespace zor::driver::core::args
