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

TEST(ToolResult, SetStructuredReplaces) {
  auto result = tool_result_set_structured(tool_result_text("t"), Json{{"a", 1}});
  result = tool_result_set_structured(std::move(result), Json{{"b", 2}});
  EXPECT_EQ(compact(*result.structured_content), R"({"b":2})");
}

}  // namespace
}  // namespace zor::driver::contract
