#include "driver/core/steps/refused_tool_result.h"

#include <gtest/gtest.h>

namespace zor::driver::core::steps {
namespace {

TEST(RefusedToolResult, OneTextItemAndTheRefusalObject) {
  const contract::ToolResult result = refused_tool_result("conflicting_element_target", "element_token conflicts with window_id");
  EXPECT_EQ(result.is_error, true);
  ASSERT_EQ(result.content.size(), 1u);
  EXPECT_EQ(std::get<contract::TextContent>(result.content.front()).text, "element_token conflicts with window_id");
  ASSERT_TRUE(result.structured_content);
  EXPECT_EQ(compact(*result.structured_content),
            R"({"status":"refused","refusal":{"code":"conflicting_element_target",)"
            R"("message":"element_token conflicts with window_id"}})");
}

}  // namespace
}  // namespace zor::driver::core::steps
