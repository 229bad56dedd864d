// The tools/call result form as a wire format: what is written and what is
// not, read back through our own reader.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "driver/contract/tool_result.h"

namespace zor::driver::contract {
namespace {

TEST(ToolResultForm, FlagAndStructuredContentPresence) {
  struct Case {
    std::optional<bool> is_error;
    std::optional<Json> structured;
    std::string want;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, R"({"content":[{"type":"text","text":"t"}]})"},
      {false, std::nullopt, R"({"content":[{"type":"text","text":"t"}],"isError":false})"},
      {true, std::nullopt, R"({"content":[{"type":"text","text":"t"}],"isError":true})"},
      // A null is left out like an absence: the protocol's clients refuse a
      // result whose structured content is not an object.
      {std::nullopt, Json(nullptr), R"({"content":[{"type":"text","text":"t"}]})"},
      {true, Json(nullptr), R"({"content":[{"type":"text","text":"t"}],"isError":true})"},
      {std::nullopt, Json::object(), R"({"content":[{"type":"text","text":"t"}],"structuredContent":{}})"},
      {std::nullopt, Json{{"a", nullptr}}, R"({"content":[{"type":"text","text":"t"}],"structuredContent":{"a":null}})"},
      {true, Json::array({1, "a"}),
       R"({"content":[{"type":"text","text":"t"}],"isError":true,"structuredContent":[1,"a"]})"},
  };
  for (const Case& c : cases) {
    ToolResult result = tool_result_text("t");
    result.is_error = c.is_error;
    result.structured_content = c.structured;
    EXPECT_EQ(tool_result_to_mcp_text(result), c.want);
  }
}

TEST(ToolResultForm, ItemKeyOrders) {
  ToolResult result;
  result.content.push_back(ImageContent{"AAAA", "image/jpeg", Json{{"priority", 1}, {"audience", {"user"}}}});
  result.content.push_back(TextContent{"x", Json{{"b", 1}, {"a", 2}}});
  result.content.push_back(new_png_image_content("iVBO"));
  result.content.push_back(TextContent{"y", std::nullopt});
  EXPECT_EQ(
      tool_result_to_mcp_text(result),
      R"({"content":[{"type":"image","data":"AAAA","mimeType":"image/jpeg",)"
      R"("annotations":{"priority":1,"audience":["user"]}},)"
      R"({"type":"text","text":"x","annotations":{"b":1,"a":2}},)"
      R"({"type":"image","data":"iVBO","mimeType":"image/png"},)"
      R"({"type":"text","text":"y"}]})");
}

TEST(ToolResultForm, NumbersInStructuredContentAndAnnotations) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  ToolResult result;
  result.content.push_back(TextContent{"n", Json{{"priority", std::nan("")}}});
  result.structured_content =
      Json{{"nan", std::nan("")}, {"inf", inf},   {"ninf", -inf}, {"tenth", 0.1},
           {"whole", 5.0},        {"big", 1e300}, {"int", -7},    {"u64", 18446744073709551615u}};
  const std::string text = tool_result_to_mcp_text(result);
  EXPECT_EQ(text, R"({"content":[{"type":"text","text":"n","annotations":{"priority":null}}],"structuredContent":)"
                  R"({"nan":null,"inf":null,"ninf":null,"tenth":0.1,"whole":5.0,"big":1e+300,"int":-7,)"
                  R"("u64":18446744073709551615}})");
  // Every finite number reads back to the same value.
  const auto back = parse_json(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ((*back)["structuredContent"]["tenth"].get<double>(), 0.1);
  EXPECT_EQ((*back)["structuredContent"]["big"].get<double>(), 1e300);
  EXPECT_EQ((*back)["structuredContent"]["u64"].get<std::uint64_t>(), 18446744073709551615u);
}

TEST(ToolResultForm, ActionRecordStaysInside) {
  ToolResult result = tool_result_set_structured(tool_result_text("done"), Json{{"effect", "confirmed"}});
  const std::string without = tool_result_to_mcp_text(result);
  outputs::ActionRecord record;
  record.delivered_count = 3;
  record.detail = "delivered";
  record.refusal = outputs::ActionRefusal{"input_busy", "wait"};
  result.action_record = record;
  EXPECT_EQ(tool_result_to_mcp_text(result), without);
  EXPECT_EQ(compact(tool_result_to_mcp_json(result)), without);
}

TEST(ToolResultForm, TextsReadBackUnchanged) {
  const std::string texts[] = {
      "\"quoted\" and \\back\\slashes\\",
      "line\nbreaks\r\nand\ttabs\x0b\x0c\x1f",
      std::string("nul\0inside", 10),
      "\xE2\x9C\x85 \xF0\x9F\x98\x80 \x7f /slash",
      "",
  };
  for (const std::string& text : texts) {
    ToolResult result = tool_result_text(text);
    result.content.push_back(ImageContent{text, text, Json{{text, text}}});
    result.structured_content = Json{{text, text}};
    const auto back = parse_json(tool_result_to_mcp_text(result));
    ASSERT_TRUE(back) << back.error();
    const Json& content = (*back)["content"];
    EXPECT_EQ(content[0]["text"], text);
    EXPECT_EQ(content[1]["data"], text);
    EXPECT_EQ(content[1]["mimeType"], text);
    EXPECT_EQ(content[1]["annotations"][text], text);
    EXPECT_EQ((*back)["structuredContent"][text], text);
  }
}

}  // namespace
}  // namespace zor::driver::contract
