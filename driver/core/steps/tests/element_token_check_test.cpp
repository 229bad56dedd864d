#include "driver/core/steps/element_token_check.h"

#include <gtest/gtest.h>

namespace zor::driver::core::steps {
namespace {

constexpr std::string_view kStaleLead = "element_token is stale or unknown; call get_window_state again to refresh";

TEST(CheckElementTokenCurrent, WithoutAPidTheTokenIsUnattributable) {
  const contract::ToolResult result = check_element_token_current({});
  const std::string message =
      std::string(kStaleLead) +
      ". This token cannot be attributed to a pid: this runtime never minted it, or the snapshot it names has been "
      "gone long enough that the process is no longer known.";
  EXPECT_EQ(result.is_error, true);
  ASSERT_EQ(result.content.size(), 1u);
  EXPECT_EQ(std::get<contract::TextContent>(result.content.front()).text, message);
  EXPECT_EQ(*result.structured_content,
            Json::parse(R"({"status":"refused","refusal":{"code":"stale_element_token","message":""}})")
                .patch(Json::parse(R"([{"op":"replace","path":"/refusal/message","value":)" + Json(message).dump() +
                                   "}]")));
}

TEST(CheckElementTokenCurrent, WithAPidListsTheCurrentSnapshots) {
  const contract::ToolResult result =
      check_element_token_current({{{"s0000002a", 77}, {"s0000002b", 78}}, 1234, false});
  const std::string message = std::string(kStaleLead) +
                              " (a current token names its own pid); current snapshots for pid 1234: s0000002a "
                              "(window 77), s0000002b (window 78)";
  EXPECT_EQ(std::get<contract::TextContent>(result.content.front()).text, message);
  EXPECT_EQ(compact(*result.structured_content),
            R"({"status":"refused","refusal":{"code":"stale_element_token","message":)" + Json(message).dump() +
                R"(},"pid":1234,"current_snapshots":[{"snapshot_id":"s0000002a","window_id":77},)"
                R"({"snapshot_id":"s0000002b","window_id":78}]})");
}

TEST(CheckElementTokenCurrent, WithAPidAndNoSnapshotExplainsSessions) {
  const contract::ToolResult result = check_element_token_current({{}, -3, false});
  EXPECT_EQ(std::get<contract::TextContent>(result.content.front()).text,
            std::string(kStaleLead) +
                "; pid -3 has no current snapshot in this session. Call get_window_state for the window you mean, "
                "then use the element_token it prints. Snapshots belong to the session that read them, and an "
                "unnamed one-shot CLI call's session ends with that call, so pass the same \"session\" label to "
                "get_window_state and to this call.");
  EXPECT_EQ(compact(result.structured_content->at("current_snapshots")), "[]");
  EXPECT_EQ(result.structured_content->at("pid"), -3);
}

TEST(CurrentSnapshots, TheTextAndTheJsonListTheEntriesInOrder) {
  const std::vector<snapshot::CurrentSnapshot> two = {{"s0000002b", 78}, {"s0000002a", 18446744073709551615u}};
  EXPECT_EQ(current_snapshots_text(-7, two),
            "current snapshots for pid -7: s0000002b (window 78), s0000002a (window 18446744073709551615)");
  EXPECT_EQ(current_snapshots_text(1234, std::span(two).first(1)), "current snapshots for pid 1234: s0000002b (window 78)");
  EXPECT_EQ(compact(current_snapshots_json(two)),
            R"([{"snapshot_id":"s0000002b","window_id":78},)"
            R"({"snapshot_id":"s0000002a","window_id":18446744073709551615}])");
  EXPECT_EQ(compact(current_snapshots_json({})), "[]");
}

}  // namespace
}  // namespace zor::driver::core::steps
