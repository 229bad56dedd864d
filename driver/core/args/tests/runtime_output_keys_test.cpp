#include "driver/core/args/runtime_output_keys.h"

#include <gtest/gtest.h>

#include "driver/core/args/session_binding.h"

namespace zor::driver::core::args {
namespace {

const std::string kPrefix = "__zor_runtime_0123456789abcdef0123456789abcdef:";

TEST(RestoreRuntimeOutputKeys, ShowsBareLabels) {
  contract::ToolResult result = contract::tool_result_text("session " + kPrefix + "work and " + kPrefix + "other");
  result.content.push_back(contract::new_png_image_content(kPrefix));
  Json structured = Json::object();
  structured["session"] = kPrefix + "work";
  structured[kPrefix + "key"] = Json::array({kPrefix + "x"});
  result.structured_content = structured;
  restore_runtime_output_keys(result, kPrefix);
  EXPECT_EQ(contract::tool_result_to_mcp_text(result),
            R"({"content":[{"type":"text","text":"session work and other"},{"type":"image","data":")" + kPrefix +
                R"(","mimeType":"image/png"}],"structuredContent":{"session":"work","key":["x"]}})");
}

TEST(RestoreRuntimeOutputKeys, ACollisionBecomesAnErrorWithUnknownExecutionState) {
  contract::ToolResult result = contract::tool_result_text("clicked");
  Json structured = Json::object();
  structured["effect"] = "confirmed";
  structured["sessions"] = Json::object({{kPrefix + "work", 1}, {"work", 2}});
  result.structured_content = structured;
  restore_runtime_output_keys(result, kPrefix);
  EXPECT_EQ(contract::tool_result_to_mcp_text(result),
            R"({"content":[{"type":"text","text":"internal runtime namespace restoration produced a duplicate )"
            R"(output key"}],"isError":true,"structuredContent":{"code":"runtime_output_key_collision",)"
            R"("execution_state":"unknown"}})");
}

TEST(TransportKind, FromIdentifierInfix) {
  using session::client_kind::cli;
  EXPECT_EQ(transport_kind_of_session_id("x:mcp-1:http-2"), std::make_pair(std::uint8_t{3}, std::uint8_t{2}));
  EXPECT_EQ(transport_kind_of_session_id("x:mcp-1"), std::make_pair(std::uint8_t{2}, std::uint8_t{2}));
  EXPECT_EQ(transport_kind_of_session_id("x:cli-1"), std::make_pair(std::uint8_t{0}, cli));
  EXPECT_EQ(transport_kind_of_session_id("plain"), std::make_pair(std::uint8_t{1}, std::uint8_t{1}));
}

}  // namespace
}  // namespace zor::driver::core::args
