#include "driver/core/tool/element_description.h"

#include <gtest/gtest.h>

#include "driver/contract/tool_result.h"

namespace zor::driver::core::tool {
namespace {

TEST(DescribeElement, BuildsTheOneLineDescription) {
  const std::string sixty(60, 'x');
  struct DescriptionCase {
    Json element;
    std::string expected;
  };
  const DescriptionCase cases[] = {
      {Json::parse(R"({"role":"button","element_index":3,"label":"Save","enabled":false})"),
       "[3] button \"Save\" disabled"},
      {Json(nullptr), "element"},
      {Json::parse(R"(["button"])"), "element"},
      {Json::parse(R"({"label":"  "})"), "element"},
      {Json::parse(R"({})"), "element"},
      {Json::parse(R"({"role":7,"element_index":0})"), "[0] element"},
      // Only a non-negative integer is an index: not -1, 2.5, 3.0 or "4".
      {Json::parse(R"({"role":"link","element_index":-1})"), "link"},
      {Json::parse(R"({"role":"link","element_index":2.5})"), "link"},
      {Json::parse(R"({"role":"link","element_index":3.0})"), "link"},
      {Json::parse(R"({"role":"link","element_index":"4"})"), "link"},
      {Json::parse(R"({"role":"link","element_index":18446744073709551615})"), "[18446744073709551615] link"},
      {Json{{"role", "link"}, {"element_index", 5}}, "[5] link"},
      // Long labels and values are cut to 60 characters; line feeds read as
      // spaces; quotes are not escaped.
      {Json{{"role", "text"}, {"label", sixty + "y"}}, "text \"" + sixty + "\u2026\""},
      {Json{{"role", "text"}, {"label", sixty}}, "text \"" + sixty + "\""},
      {Json{{"role", "edit"}, {"label", "a\nb"}, {"value", "say \"hi\"\n"}}, "edit \"a b\" value=\"say \"hi\" \""},
      // A value equal to the label is left out, unless the label was blank.
      {Json{{"role", "edit"}, {"label", "Name"}, {"value", "Name"}}, "edit \"Name\""},
      {Json{{"role", "edit"}, {"label", " Name"}, {"value", "Name"}}, "edit \" Name\" value=\"Name\""},
      {Json{{"role", "edit"}, {"label", "  "}, {"value", "  "}}, "edit value=\"  \""},
      {Json{{"role", "edit"}, {"value", ""}}, "edit value=\"\""},
      // White space of any kind makes a blank label.
      {Json{{"role", "edit"}, {"label", "\u3000\t"}}, "edit"},
      {Json{{"role", "edit"}, {"value", 5}}, "edit"},
      {Json::parse(R"({"role":"item","enabled":true,"selected":false})"), "item"},
      {Json::parse(R"({"role":"item","enabled":"false","selected":1})"), "item"},
      {Json::parse(R"({"role":"item","enabled":false,"selected":true})"), "item disabled selected"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe_element(c.element), c.expected) << c.element.dump();
  }
}

TEST(StructuredContent, SecondValueReplacesTheFirst) {
  auto result = contract::tool_result_text("done");
  result = contract::tool_result_set_structured(std::move(result), Json{{"first", 1}});
  result = contract::tool_result_set_structured(std::move(result), Json{{"second", 2}});
  EXPECT_EQ(contract::tool_result_to_mcp_text(result),
            R"({"content":[{"type":"text","text":"done"}],"structuredContent":{"second":2}})");
}

}  // namespace
}  // namespace zor::driver::core::tool
