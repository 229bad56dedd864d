#include "driver/contract/tool_result.h"

#include <gtest/gtest.h>

namespace zor::driver::contract {
namespace {

TEST(ToolResult, WireForms) {
  EXPECT_EQ(compact(tool_result_to_mcp_json(tool_result_text("ok"))), R"({"content":[{"type":"text","text":"ok"}]})");
  EXPECT_EQ(compact(tool_result_to_mcp_json(tool_refusal_result("input_busy", "m"))),
            R"({"content":[{"type":"text","text":"m"}],"isError":true,"structuredContent":{"status":"refused",)"
            R"("refusal":{"code":"input_busy","message":"m"}}})");
  ToolResult image;
  image.content.push_back(new_png_image_content("AAAA"));
  image.is_error = false;
  EXPECT_EQ(compact(tool_result_to_mcp_json(image)),
            R"({"content":[{"type":"image","data":"AAAA","mimeType":"image/png"}],"isError":false})");
}

TEST(ToolResult, RefusalRecord) {
  EXPECT_EQ(compact(to_json(ToolRefusal{"permissions_pending", "wait"})),
            R"({"status":"refused","refusal":{"code":"permissions_pending","message":"wait"}})");
}

TEST(ToolResult, SetStructuredReplaces) {
  auto result = tool_result_set_structured(tool_result_text("t"), Json{{"a", 1}});
  result = tool_result_set_structured(std::move(result), Json{{"b", 2}});
  EXPECT_EQ(compact(*result.structured_content), R"({"b":2})");
}

}  // namespace
}  // namespace zor::driver::contract

namespace zor::driver::contract {
namespace {

// The text writer and the tree writer must agree on every shape.
TEST(ToolResult, TextFormMatchesTreeForm) {
  std::vector<ToolResult> cases;
  cases.push_back(ToolResult{});
  cases.push_back(tool_result_text("ok"));
  cases.push_back(tool_refusal_result("input_busy", "m"));
  {
    ToolResult r = tool_error_result_from_str("quote \" backslash \\ newline \n tab \t bell \x07 del \x7f é ✅");
    r.content.push_back(TextContent{"annotated", Json{{"audience", {"user"}}, {"priority", 0.5}}});
    ImageContent image{"AAAA", "image/jpeg", Json{{"priority", 1}}};
    r.content.emplace_back(image);
    r.content.push_back(new_png_image_content("iVBORw0KGgo="));
    cases.push_back(std::move(r));
  }
  {
    ToolResult r = tool_result_text("null structured");
    r.structured_content = Json(nullptr);
    r.is_error = false;
    cases.push_back(std::move(r));
  }
  for (const auto& r : cases) {
    EXPECT_EQ(tool_result_to_mcp_text(r), compact(tool_result_to_mcp_json(r)));
  }
  EXPECT_EQ(tool_result_to_mcp_text(ToolResult{}), R"({"content":[]})");
  EXPECT_EQ(tool_result_to_mcp_text(cases[4]),
            R"({"content":[{"type":"text","text":"null structured"}],"isError":false})");
  const std::string escaped = tool_result_to_mcp_text(cases[3]);
  const std::string expected_start =
      "{\"content\":[{\"type\":\"text\",\"text\":\"quote \\\" backslash \\\\ newline \\n tab \\t bell \\u0007 "
      "del \x7f é ✅\"},{\"type\":\"text\",\"text\":\"annotated\",\"annotations\":";
  EXPECT_EQ(escaped.substr(0, expected_start.size()), expected_start);
}

TEST(ToolResult, TextFormReadsBackAndReplacesInvalidUtf8) {
  ToolResult r = tool_result_text(std::string("a\"b\\c\nd\x01") + "\xff" + "z");
  const auto text = tool_result_to_mcp_text(r);
  auto parsed = parse_json(text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ((*parsed)["content"][0]["text"], "a\"b\\c\nd\x01\xEF\xBF\xBDz");

  // Text that is valid UTF-8 reads back unchanged.
  const std::string exact = "line1\r\nline2 \"quoted\" \\path\\ \xF0\x9F\x98\x80";
  auto back = parse_json(tool_result_to_mcp_text(tool_result_text(exact)));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ((*back)["content"][0]["text"], exact);
}

}  // namespace
}  // namespace zor::driver::contract
