#include "driver/core/text/text_sanitize.h"

#include <gtest/gtest.h>

namespace zor::driver::core::text {
namespace {

TEST(NeutralizeToolCallMarkup, CutsUnpairedClosingTagsOffTheEnd) {
  const Json none = Json::object();
  const std::pair<std::string, std::string> cases[] = {
      {"Hello</invoke>\n", "Hello"},
      {"Hello </parameter>\n</invoke>", "Hello"},
      {"Hello</TOOL_USE>", "Hello"},
      {"Hello</function_calls>\xC2\x85\xC2\xA0\xE2\x80\xA8\xE3\x80\x80", "Hello"},
      {"Hello\xE2\x80\xAF</text>", "Hello"},
      {"</invoke>", ""},
      {"  </invoke>  ", ""},
      // Unchanged texts: a paired tag, another tag, a name with a space, no tag.
      {"<invoke name=\"x\">Hello</invoke>", "<invoke name=\"x\">Hello</invoke>"},
      {"<INVOKE>Hello</invoke>\n", "<INVOKE>Hello</invoke>\n"},
      {"Hello</div>", "Hello"
                      "</div>"},
      {"Hello</tool use>", "Hello</tool use>"},
      {"Hello</tool\xC2\xA0use>", "Hello</tool\xC2\xA0use>"},
      {"Hello  \n", "Hello  \n"},
      {"   ", "   "},
      {"", ""},
      {"a > b", "a > b"},
      {"</>", "</>"},
      // An opening tag only counts as a whole name: "<invoker" does not pair.
      {"<invoker>Hello</invoke>", "<invoker>Hello"},
      // Removal stops at the first tag that stays.
      {"Hello</div></invoke>", "Hello</div>"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(neutralize_tool_call_markup(in, none), out) << in;
}

TEST(NeutralizeToolCallMarkup, LiteralSwitchesItOff) {
  EXPECT_EQ(neutralize_tool_call_markup("Hello</invoke>", Json::parse(R"({"literal":true})")), "Hello</invoke>");
  EXPECT_EQ(neutralize_tool_call_markup("Hello</invoke>", Json::parse(R"({"literal":"true"})")), "Hello");
  EXPECT_EQ(neutralize_tool_call_markup("Hello</invoke>", Json::parse(R"({"literal":false})")), "Hello");
}

TEST(NeutralizeToolCallMarkup, ManyTrailingTagsAreAllRemoved) {
  std::string text = "x";
  for (int i = 0; i < 20000; ++i) text += "</invoke>";
  EXPECT_EQ(neutralize_tool_call_markup(text, Json::object()), "x");
}

}  // namespace
}  // namespace zor::driver::core::text
