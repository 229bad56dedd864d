#include "driver/core/hints/batching_hint.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace zor::driver::core::hints {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

const std::string kShortAdvice =
    "Send known next actions in one run_steps call with observe:{} (no separate read): it runs them in order, stops "
    "at the first failure and returns what changed.";
const std::string kWindowAdvice =
    kShortAdvice +
    " Ready: run_steps({pid:4242,window_id:77,steps:[{click:{role,name}},{type_text:{text}}],observe:{}})";

contract::ToolResult action_result(const char* structured = R"({"effect":"confirmed","route":"accessibility"})") {
  contract::ToolResult result = contract::tool_result_text("Done.");
  result.structured_content = Json::parse(structured);
  return result;
}

class BatchingHintTest : public ::testing::Test {
 protected:
  // The hint the call's result ends with, or "-".
  std::string call(std::string_view tool, std::optional<std::string_view> session = std::nullopt,
                   const char* target = R"({"pid":null,"window_id":null})", bool in_batch = false) {
    contract::ToolResult result = action_result();
    counts_.attach_batching_hint(tool, session, in_batch, Json::parse(target), result);
    return result.structured_content->value("hint", std::string("-"));
  }

  ManualClock clock_;
  ConsecutiveActionCounts counts_{clock_};
};

TEST_F(BatchingHintTest, EverySecondCountedActionGetsAdvice) {
  EXPECT_EQ(call("click"), "-");
  clock_.advance(seconds(5));
  EXPECT_EQ(call("type_text"), kShortAdvice);
  EXPECT_EQ(call("scroll"), "-");
  EXPECT_EQ(call("press_key"), kShortAdvice);
  EXPECT_EQ(counts_.count(""), 4u);
}

TEST_F(BatchingHintTest, IgnoredToolsAndRunEnds) {
  EXPECT_EQ(call("click", "a"), "-");
  EXPECT_EQ(call("get_window_state", "a"), "-");
  EXPECT_EQ(call("move_cursor", "a"), "-");
  EXPECT_EQ(call("type_text_chars", "a"), "-");  // names arrive canonical
  EXPECT_EQ(call("click", "a"), kShortAdvice);
  // run_steps ends the run of its own label only.
  EXPECT_EQ(call("click", "b"), "-");
  EXPECT_EQ(call("run_steps", "a"), "-");
  EXPECT_EQ(counts_.count("a"), std::nullopt);
  EXPECT_EQ(call("click", "a"), "-");
  EXPECT_EQ(call("click", "b"), kShortAdvice);
  EXPECT_EQ(call("run_script", "b"), "-");
  EXPECT_EQ(call("click", "b"), "-");
  // Ending a run that does not exist changes nothing.
  EXPECT_EQ(call("run_steps", "c"), "-");
  EXPECT_EQ(counts_.size(), 2u);
}

TEST_F(BatchingHintTest, SixtySecondsStillContinueTheRun) {
  EXPECT_EQ(call("click"), "-");
  clock_.advance(seconds(60));
  EXPECT_EQ(call("click"), kShortAdvice);
  clock_.advance(seconds(60) + nanoseconds(1));
  EXPECT_EQ(call("click"), "-");
  EXPECT_EQ(counts_.count(""), 1u);
  clock_.advance(seconds(61));
  EXPECT_EQ(call("click"), "-");
  EXPECT_EQ(counts_.count(""), 1u);
}

TEST_F(BatchingHintTest, BatchStepsAndErrorsChangeNothing) {
  EXPECT_EQ(call("click"), "-");
  EXPECT_EQ(call("click", std::nullopt, R"({})", /*in_batch=*/true), "-");
  EXPECT_EQ(call("run_steps", std::nullopt, R"({})", /*in_batch=*/true), "-");
  contract::ToolResult error = contract::tool_error_result_from_str("failed");
  error.structured_content = Json::parse(R"({"effect":"refused","route":"dom","error":{"code":"x"}})");
  counts_.attach_batching_hint("click", std::nullopt, false, Json::object(), error);
  counts_.attach_batching_hint("run_steps", std::nullopt, false, Json::object(), error);
  EXPECT_EQ(compact(*error.structured_content), R"({"effect":"refused","route":"dom","error":{"code":"x"}})");
  EXPECT_EQ(counts_.count(""), 1u);
  EXPECT_EQ(call("click"), kShortAdvice);
}

TEST_F(BatchingHintTest, TheReadyCallNeedsAnIntegerPidAndANonNegativeWindow) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {R"({"pid":4242,"window_id":77})", kWindowAdvice},
      {R"({"pid":-5,"window_id":18446744073709551615})",
       kShortAdvice +
           " Ready: run_steps({pid:-5,window_id:18446744073709551615,"
           "steps:[{click:{role,name}},{type_text:{text}}],observe:{}})"},
      {R"({"pid":4242,"window_id":-77})", kShortAdvice},
      {R"({"pid":4242.0,"window_id":77})", kShortAdvice},
      {R"({"pid":"4242","window_id":77})", kShortAdvice},
      {R"({"pid":9223372036854775808,"window_id":77})", kShortAdvice},
      {R"({"pid":null,"window_id":77})", kShortAdvice},
  };
  for (const auto& [target, expected] : cases) {
    EXPECT_EQ(call("click", "w", target), "-");
    EXPECT_EQ(call("click", "w", target), expected) << target;
  }
}

TEST_F(BatchingHintTest, AdviceJoinsAStringHintOnly) {
  const auto second_call = [&](const char* structured) {
    call("click", "h");
    contract::ToolResult result = action_result(structured);
    counts_.attach_batching_hint("click", "h", false, Json::object(), result);
    counts_.attach_batching_hint("run_steps", "h", false, Json::object(), result);
    return compact(*result.structured_content);
  };
  EXPECT_EQ(second_call(R"({"effect":"unverifiable","hint":"Read first."})"),
            R"({"effect":"unverifiable","hint":"Read first. )" + kShortAdvice + R"("})");
  EXPECT_EQ(second_call(R"({"effect":"confirmed","hint":null,"x":1})"), R"({"effect":"confirmed","hint":null,"x":1})");
  EXPECT_EQ(second_call(R"({"hint":"a","effect":null,"x":1})"),
            R"({"hint":"a )" + kShortAdvice + R"(","effect":null,"x":1})");
  EXPECT_EQ(second_call(R"({"effect":"confirmed","x":1})"),
            R"({"effect":"confirmed","x":1,"hint":")" + kShortAdvice + R"("})");
  // Counted, but no "effect": no advice.
  EXPECT_EQ(second_call(R"({"status":"ok"})"), R"({"status":"ok"})");
  EXPECT_EQ(second_call(R"([1])"), R"([1])");
  call("click", "h");
  contract::ToolResult bare = contract::tool_result_text("Done.");
  counts_.attach_batching_hint("click", "h", false, Json::object(), bare);
  EXPECT_FALSE(bare.structured_content);
  EXPECT_EQ(counts_.count("h"), 2u);
}

TEST_F(BatchingHintTest, ANewLabelEvictsTheOldestWhenFull) {
  // Steps of a millisecond keep every run alive.
  const auto tick = [&] { clock_.advance(std::chrono::milliseconds(1)); };
  for (std::size_t i = 0; i < ConsecutiveActionCounts::kCapacity; ++i) {
    call("click", "label" + std::to_string(i));
    tick();
  }
  // label0 acted again last, so label1 is now the oldest.
  EXPECT_EQ(call("click", "label0"), kShortAdvice);
  tick();
  // A label already in the table removes nothing.
  EXPECT_EQ(call("click", "label5"), kShortAdvice);
  tick();
  EXPECT_EQ(counts_.size(), ConsecutiveActionCounts::kCapacity);
  EXPECT_EQ(counts_.count("label1"), 1u);
  EXPECT_EQ(call("click", "new"), "-");
  EXPECT_EQ(counts_.size(), ConsecutiveActionCounts::kCapacity);
  EXPECT_EQ(counts_.count("label1"), std::nullopt);
  EXPECT_EQ(counts_.count("label0"), 2u);
  EXPECT_EQ(counts_.count("label2"), 1u);
  EXPECT_EQ(counts_.count("new"), 1u);
  // The evicted label starts over.
  tick();
  EXPECT_EQ(call("click", "label1"), "-");
  EXPECT_EQ(counts_.count("label2"), std::nullopt);
}

// A clock that answers what the test sets, earlier times included.
class SetClock final : public Clock {
 public:
  Steady now() const override { return now_; }
  System wall_now() const override { return {}; }
  Steady now_{std::chrono::hours(10)};
};

TEST(BatchingHint, TimeGoingBackCountsAsNoTime) {
  SetClock clock;
  ConsecutiveActionCounts counts(clock);
  contract::ToolResult first = action_result();
  counts.attach_batching_hint("click", std::nullopt, false, Json::object(), first);
  clock.now_ -= std::chrono::hours(1);
  contract::ToolResult second = action_result();
  counts.attach_batching_hint("click", std::nullopt, false, Json::object(), second);
  EXPECT_EQ(second.structured_content->value("hint", std::string()), kShortAdvice);
}

}  // namespace
}  // namespace zor::driver::core::hints
