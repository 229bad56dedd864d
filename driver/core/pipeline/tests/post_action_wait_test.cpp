#include "driver/core/pipeline/post_action_wait.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/core/hints/batching_hint.h"
#include "driver/core/snapshot/element_token.h"
#include "driver/core/snapshot/snapshot_store.h"
#include "driver/core/snapshot/store_registry.h"
#include "driver/core/pipeline/tests/entry_fixture.h"

namespace zor::driver::core::pipeline {
namespace {

using entry_testing::EntryFixture;

std::string scoped_json(std::string text) {
  // The sequence hands tools the runtime's form of a session label.
  const std::string from = R"("session":"s1")";
  const std::string to = R"("session":")" + std::string(entry_testing::kScopedPrefix) + R"(s1")";
  if (const auto at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class PostActionWaitTest : public ::testing::Test, public EntryFixture {
 protected:
  ToolCallRequest request(std::string name, Json arguments) const {
    ToolCallRequest out;
    out.tool_name = std::move(name);
    out.arguments = std::move(arguments);
    out.authority = CallAuthority{authority, true};
    return out;
  }

  contract::ToolResult call(std::string name, Json arguments, tool::CallContext context = {}) {
    auto result = call_tool_with_post_action_wait(driver, request(std::move(name), std::move(arguments)),
                                                  std::move(context));
    EXPECT_TRUE(result.has_value());
    return result ? std::move(*result) : contract::ToolResult{};
  }

  std::vector<Json> reads() const {
    std::vector<Json> out;
    for (const auto& seen : read->calls()) out.push_back(seen.arguments);
    return out;
  }
};

TEST_F(PostActionWaitTest, AClickOnADigitStringWindowRunsWithTheIntegerAndIsReadOnce) {
  auto result = call("click", Json::parse(R"({"pid":42,"window_id":"1234","session":"s1"})"));

  const auto clicks = tool("click")->calls();
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(compact(clicks[0].arguments), scoped_json(R"({"pid":42,"window_id":1234,"session":"s1"})"));
  EXPECT_TRUE(clicks[0].arguments["window_id"].is_number_unsigned());
  ASSERT_EQ(reads().size(), 1u);
  EXPECT_EQ(compact(reads()[0]), scoped_json(R"({"pid":42,"window_id":1234,"since":"latest","session":"s1"})"));

  // The read's delta and its text follow the action's own.
  SCOPED_TRACE(contract::tool_result_to_mcp_text(result));
  EXPECT_EQ(compact(result.structured_content->at("fast_path")),
            R"({"mode":"on","delta":{"snapshot_id":"s000000aa","since_status":"changed"}})");
  ASSERT_EQ(result.content.size(), 2u);
  EXPECT_FALSE(result.is_error.value_or(false));
}

TEST_F(PostActionWaitTest, WindowIdTextsThatAreNotPlainDigitsStayStringsAndAreNotRead) {
  struct Case {
    const char* window_id;
    Json runs_with;
    bool read;
  };
  const std::vector<Case> cases = {
      {" 0077 ", 77, true},
      {"\t18446744073709551615\n", Json(18446744073709551615ULL), true},
      {"18446744073709551616", "18446744073709551616", false},
      {"12a", "12a", false},
      {"+12", "+12", false},
      {"-12", "-12", false},
      {"", "", false},
      {"   ", "   ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window_id);
    const std::size_t clicks_before = tool("click")->calls().size();
    const std::size_t reads_before = reads().size();
    call("click", Json{{"pid", 42}, {"window_id", c.window_id}});
    const auto clicks = tool("click")->calls();
    ASSERT_EQ(clicks.size(), clicks_before + 1);
    EXPECT_TRUE(strict_equal(clicks.back().arguments["window_id"], c.runs_with));
    EXPECT_EQ(reads().size(), reads_before + (c.read ? 1 : 0));
  }
  // No session: the read names none.
  ASSERT_FALSE(reads().empty());
  EXPECT_EQ(compact(reads()[0]), R"({"pid":42,"window_id":77,"since":"latest"})");
}

TEST_F(PostActionWaitTest, CoercionReachesNestedWindowIdMembersOnly) {
  Json value = Json::parse(R"({
    "steps": [{"target": {"x_window_id": "5", "xwindow_id": "6", "window_id": " 7 "}},
              ["window_id", {"window_id": "8"}]],
    "window_id": {"window_id": "9"},
    "_window_id": "10",
    "a_window_id": "11"
  })");
  coerce_string_window_ids(value);
  EXPECT_EQ(compact(value),
            R"({"steps":[{"target":{"x_window_id":5,"xwindow_id":"6","window_id":7}},["window_id",{"window_id":8}]],)"
            R"("window_id":{"window_id":"9"},"_window_id":10,"a_window_id":11})");
}

TEST_F(PostActionWaitTest, CoercionWalksAnyDepthWithoutRecursion) {
  // Deep enough to overflow a recursive walk's stack under the sanitizers.
  constexpr int kDepth = 200'000;
  Json value = Json::object();
  Json* inner = &value;
  for (int i = 0; i < kDepth; ++i) {
    inner = &((*inner)["n"] = Json::array({Json::object()}))[0];
  }
  (*inner)["window_id"] = "3";
  coerce_string_window_ids(value);
  EXPECT_EQ(*inner, Json::parse(R"({"window_id":3})"));
  // nlohmann's destructor is iterative too.
}

TEST_F(PostActionWaitTest, ObservationTargetFromIntegersFollowsThePidAndWindowRules) {
  using hints::FastPathMode;
  struct Case {
    const char* arguments;
    std::optional<ObservationTarget> target;
  };
  const std::vector<Case> cases = {
      {R"({"pid":42,"window_id":1234})", ObservationTarget{42, 1234}},
      {R"({"pid":-5,"window_id":0})", ObservationTarget{-5, 0}},
      // The low 32 bits of a wide pid.
      {R"({"pid":4294967338,"window_id":1})", ObservationTarget{42, 1}},
      {R"({"pid":9223372036854775807,"window_id":1})", ObservationTarget{-1, 1}},
      {R"({"pid":9223372036854775808,"window_id":1})", std::nullopt},
      {R"({"pid":42.0,"window_id":1})", std::nullopt},
      {R"({"pid":"42","window_id":1})", std::nullopt},
      {R"({"pid":42,"window_id":-1})", std::nullopt},
      {R"({"pid":42,"window_id":1.5})", std::nullopt},
      {R"({"pid":42,"window_id":18446744073709551615})", ObservationTarget{42, 18446744073709551615ULL}},
      {R"({"window_id":1})", std::nullopt},
      {R"([42, 1])", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(resolve_post_action_observation_target(Json::parse(c.arguments), FastPathMode::on, nullptr), c.target);
  }
  for (const FastPathMode mode : {FastPathMode::off, FastPathMode::shadow, FastPathMode::guard}) {
    EXPECT_FALSE(resolve_post_action_observation_target(Json::parse(cases[0].arguments), mode, nullptr));
  }
}

TEST_F(PostActionWaitTest, AnElementTokenIsReadOnlyWhileItsSnapshotHasTheRow) {
  auto store = std::make_shared<snapshot::SnapshotStore>("post-action-connection", sessions,
                                                         snapshot::SessionCursorRemover{});
  snapshot::register_snapshot_store(store);
  const auto recorded = store->record_window_snapshot(700, 0xABC, std::vector<snapshot::SnapshotRow>(2),
                                                      std::nullopt, snapshot::FrameInput{});
  ASSERT_TRUE(recorded);
  const std::uint32_t live = recorded->snapshot_number;

  tool::CallContext context;
  context.connection_key = "post-action-connection";
  struct Case {
    std::string token;
    bool read;
  };
  const std::vector<Case> cases = {
      {snapshot::format_element_token(live, 1), true},
      {snapshot::format_element_token(live, 0), true},
      {snapshot::format_element_token(live, 2), false},           // the row count itself
      {snapshot::format_element_token(live + 1000, 0), false},    // no such snapshot
      {"1", false},                                               // a bare row
      {"s0000zzzz:1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    const std::size_t before = reads().size();
    call("click", Json{{"element_token", c.token}}, context);
    ASSERT_EQ(reads().size(), before + (c.read ? 1 : 0));
    if (c.read) {
      EXPECT_EQ(compact(reads().back()), R"({"pid":700,"window_id":2748,"since":"latest"})");
    }
  }
  // Another connection's store does not answer.
  const std::size_t before = reads().size();
  call("click", Json{{"element_token", cases[0].token}});
  EXPECT_EQ(reads().size(), before);
}

TEST_F(PostActionWaitTest, WithoutTheFastPathOnOrInABatchNothingIsReadButAdviceIsGiven) {
  struct Case {
    hints::FastPathMode mode;
    bool batch_step;
  };
  const std::vector<Case> cases = {{hints::FastPathMode::off, false},
                                   {hints::FastPathMode::shadow, false},
                                   {hints::FastPathMode::guard, false},
                                   {hints::FastPathMode::on, true}};
  int label = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(hints::fast_path_mode_name(c.mode));
    fast_path.store(c.mode);
    tool::CallContext context;
    context.batch_step = c.batch_step;
    const std::string session = "quiet-" + std::to_string(label++);
    const Json arguments = Json{{"pid", 42}, {"window_id", 9}, {"session", session}};
    call("click", arguments, context);
    auto second = call("click", arguments, context);
    EXPECT_FALSE(second.structured_content->contains("fast_path"));
    // A step of a batch is not counted; every other second action is advised.
    EXPECT_EQ(second.structured_content->contains("hint"), !c.batch_step);
    EXPECT_EQ(batching.count(session).has_value(), !c.batch_step);
  }
  EXPECT_TRUE(reads().empty());
}

TEST_F(PostActionWaitTest, AliasesAreReadAndAdvisedUnderTheirCanonicalNames) {
  // The deprecated name of type_text is observed as type_text...
  call("type_text_chars", Json{{"pid", 42}, {"window_id", 5}, {"session", "alias"}, {"text", "x"}});
  EXPECT_EQ(tool("type_text")->calls().size(), 1u);
  EXPECT_EQ(reads().size(), 1u);
  EXPECT_EQ(batching.count("alias"), 1u);

  // ...and the deprecated batch name ends the run as run_steps does, and is
  // never observed.
  add_tool("run_steps", entry_testing::confirmed_action);
  call("run_actions", Json{{"pid", 42}, {"window_id", 5}, {"session", "alias"}, {"steps", Json::array()}});
  EXPECT_EQ(tool("run_steps")->calls().size(), 1u);
  EXPECT_EQ(reads().size(), 1u);
  EXPECT_FALSE(batching.count("alias").has_value());
}

TEST_F(PostActionWaitTest, ASessionThatIsNotAStringIsNeitherReadWithNorCounted) {
  call("click", Json{{"pid", 42}, {"window_id", 5}, {"session", 3}});
  // Whatever the sequence made of the number, the read names no session and
  // the action counts under the shared empty label.
  ASSERT_EQ(reads().size(), 1u);
  EXPECT_FALSE(reads()[0].contains("session"));
  EXPECT_EQ(batching.count(""), 1u);
  EXPECT_FALSE(batching.count("3").has_value());

  call("click", Json{{"pid", 42}, {"window_id", 5}, {"session", ""}});
  ASSERT_EQ(reads().size(), 2u);
  EXPECT_EQ(compact(reads()[1]), R"({"pid":42,"window_id":5,"since":"latest","session":""})");
}

TEST_F(PostActionWaitTest, AnErrorIsNotReadAndKeepsItsOwnAdvice) {
  add_tool("scroll", [](const tool::CallContext&, const Json&) {
    return contract::tool_error_result_from_string("Missing required parameter: direction");
  });
  auto result = call("scroll", Json{{"pid", 42}, {"window_id", 5}});
  EXPECT_TRUE(reads().empty());
  ASSERT_TRUE(result.structured_content.has_value());
  EXPECT_FALSE(result.structured_content->contains("fast_path"));
  EXPECT_EQ(result.structured_content->value("code", ""), "invalid_arguments");
  EXPECT_TRUE(result.structured_content->contains("hint"));
}

TEST_F(PostActionWaitTest, AFailedReadLeavesOnlyAnErrorDelta) {
  add_tool("get_window_state", [](const tool::CallContext&, const Json&) {
    return contract::tool_error_result_from_string("window is gone");
  });
  auto result = call("drag", Json{{"pid", 42}, {"window_id", 5}});
  EXPECT_FALSE(result.is_error.value_or(false));
  EXPECT_EQ(compact(result.structured_content->at("fast_path")), R"({"mode":"on","delta":{"error":true}})");
  EXPECT_EQ(result.content.size(), 1u);
}

TEST_F(PostActionWaitTest, ACallStoppedBeforeTheReadYieldsNothing) {
  std::stop_source stop;
  add_tool("click", [&stop](const tool::CallContext& context, const Json& arguments) {
    stop.request_stop();
    return entry_testing::confirmed_action(context, arguments);
  });
  tool::CallContext context;
  context.stop = stop.get_token();
  auto result = call_tool_with_post_action_wait(driver, request("click", Json{{"pid", 42}, {"window_id", 5}}),
                                                context);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(reads().empty());
}

TEST_F(PostActionWaitTest, TheTargetObjectCopiesPidAndWindowIdOrNull) {
  EXPECT_EQ(compact(post_action_target_object(Json::parse(R"({"window_id":"x","a":1,"pid":[1]})"))),
            R"({"pid":[1],"window_id":"x"})");
  for (const char* text : {"[1,2]", "null", "\"pid\"", "{}"}) {
    EXPECT_EQ(compact(post_action_target_object(Json::parse(text))), R"({"pid":null,"window_id":null})") << text;
  }
}

}  // namespace
}  // namespace zor::driver::core::pipeline
