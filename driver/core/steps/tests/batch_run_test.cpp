#include "driver/core/steps/batch_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/core/steps/batch_report.h"
#include "driver/core/steps/run_steps_tool.h"
#include "driver/core/steps/tests/step_fixture.h"

namespace zor::driver::core::steps {
namespace {

using namespace std::chrono_literals;
using locate::SearchWindow;
using testing::confirmed_click;
using testing::refused_click;
using testing::StepRunnerFixture;

const char* const kBudgetMessage = "the batch used its 60 s budget before this step";

class BatchLoop : public StepRunnerFixture {
 protected:
  ParsedBatch batch_of(const char* request) {
    auto parsed = parse_run_steps_request(registry, Json::parse(request));
    if (!parsed) {
      ADD_FAILURE() << request << ": " << parsed.error().message;
      return ParsedBatch{};
    }
    return std::move(*parsed);
  }

  std::expected<BatchRun, pipeline::Cancelled> loop(const ParsedBatch& parsed) {
    return run_batch_loop(parsed, batch, moving);
  }

  // Every click takes `each` of the clock.
  void clicks_take(std::chrono::milliseconds each, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      click_answers.push_back([this, each] {
        clock.advance(each);
        return confirmed_click("Clicked.");
      });
    }
  }
};

const char* const kThreeClicks =
    R"({"pid":7,"window_id":42,"delay_ms":DELAY,"steps":[{"click":{"x":1,"y":1}},{"click":{"x":2,"y":2}},{"click":{"x":3,"y":3}}]})";

std::string with_delay(const char* text, int delay) {
  std::string out = text;
  out.replace(out.find("DELAY"), 5, std::to_string(delay));
  return out;
}

TEST_F(BatchLoop, PacesBetweenStepsOnlyOnTheClock) {
  const Clock::Steady start = clock.now();
  const auto paced = loop(batch_of(with_delay(kThreeClicks, 500).c_str()));
  ASSERT_TRUE(paced.has_value());
  EXPECT_EQ(moving.waits, (std::vector<Clock::Steady>{start + 500ms, start + 1000ms}));
  EXPECT_EQ(paced->lines.size(), 3u);
  EXPECT_EQ(seen_batch_steps(), (std::vector<bool>{true, true, true}));

  moving.waits.clear();
  const auto unpaced = loop(batch_of(with_delay(kThreeClicks, 0).c_str()));
  ASSERT_TRUE(unpaced.has_value());
  EXPECT_TRUE(moving.waits.empty());
  EXPECT_EQ(clicks().size(), 6u);
}

TEST_F(BatchLoop, TheBudgetStopsTheFirstStepThatWouldStartAfterIt) {
  struct Case {
    const char* name;
    std::chrono::milliseconds each;
    std::size_t clicks_sent;
    std::size_t stopped_at;
  };
  // Steps start at 0, each, 2 * each, …; one that would start at 60 s or
  // later does not run.
  const std::vector<Case> cases = {
      {"starts at 75 s", 25s, 3, 3},
      {"starts at exactly 60 s", 30s, 2, 2},
      {"starts just before 60 s", 29'999ms, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    click_answers.clear();
    const std::size_t before = clicks().size();
    clicks_take(c.each, 5);
    const auto run = loop(batch_of(
        R"({"pid":7,"window_id":42,"steps":[{"click":{"x":1,"y":1}},{"click":{"x":1,"y":1}},{"click":{"x":1,"y":1}},
            {"click":{"x":1,"y":1}},{"click":{"x":1,"y":1}}]})"));
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(clicks().size() - before, c.clicks_sent);
    ASSERT_EQ(run->lines.size(), c.stopped_at + 1);
    ASSERT_EQ(run->records.size(), c.stopped_at + 1);
    EXPECT_EQ(run->failed_step, c.stopped_at);
    EXPECT_EQ(run->lines.back(),
              std::to_string(c.stopped_at + 1) + ". click ERROR (time_budget): " + kBudgetMessage);
    EXPECT_EQ(compact(run->records.back()),
              std::string(R"({"ok":false,"code":"time_budget","message":")") + kBudgetMessage +
                  R"(","phase":"time_budget"})");
    EXPECT_FALSE(run->recovery.has_value());
  }
}

TEST_F(BatchLoop, ABudgetStopNamesTheStepAsItWouldReport) {
  struct Case {
    const char* step;
    const char* line;
  };
  const std::vector<Case> cases = {
      {R"({"expect":{"role":"button","name":"Save"}})", "3. expect ERROR (time_budget): "},
      {R"({"wait_for":{"name":"Save"},"expect":{"name":"Save"}})", "3. wait_for ERROR (time_budget): "},
      {R"({"press_key":{"key":"a"}})", "3. press_key ERROR (time_budget): "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    auto parsed = parse_step(*registry, 2, Json::parse(c.step), std::string("steps"), true);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    const StepOutcome outcome = time_budget_outcome(2, *parsed);
    EXPECT_EQ(outcome.line, std::string(c.line) + kBudgetMessage);
    EXPECT_FALSE(outcome.ok);
  }
}

TEST(BatchRecovery, AFailureSchedulesTheReadItNames) {
  struct Case {
    const char* name;
    const char* record;
    std::optional<SearchWindow> last;
    std::optional<RecoveryRead> read;
  };
  const SearchWindow k1717{"Sheet.exe", "Book1", 7, 1717, true};
  const RecoveryRead kScreenshot{"window 1717 had no screenshot; one follows, take x,y from it", k1717, true};
  const RecoveryRead kFocus{"window 4242 of the same app holds focus; its state follows, act on window_id 4242",
                            SearchWindow{std::nullopt, std::nullopt, 7, 4242, true}, false};
  const std::vector<Case> cases = {
      {"a dialog holds focus", R"({"ok":false,"message":"blocked: window_id 4242 of the same app holds focus"})", k1717,
       kFocus},
      {"the last window named", R"({"ok":false,"message":"window_id 1717 of the same app holds focus"})", k1717,
       std::nullopt},
      {"the last occurrence before the phrase",
       R"x({"ok":false,"message":"window_id 1717 is behind: window_id 4242 of the same app holds focus (window_id 9)"})x",
       k1717, kFocus},
      {"no digits", R"({"ok":false,"message":"window_id x of the same app holds focus"})", k1717, std::nullopt},
      {"the largest number", R"({"ok":false,"message":"window_id 18446744073709551615 of the same app holds focus"})",
       k1717,
       RecoveryRead{"window 18446744073709551615 of the same app holds focus; its state follows, act on window_id "
                    "18446744073709551615",
                    SearchWindow{std::nullopt, std::nullopt, 7, 18446744073709551615ULL, true}, false}},
      {"one past the largest number",
       R"({"ok":false,"message":"window_id 18446744073709551616 of the same app holds focus"})", k1717, std::nullopt},
      {"a dialog that is the last window, with a missing screenshot",
       R"({"ok":false,"code":"screenshot_context_missing","message":"window_id 1717 of the same app holds focus"})",
       k1717, kScreenshot},
      {"the screenshot code", R"({"ok":false,"code":"screenshot_context_missing","message":"x,y need a picture"})",
       k1717, kScreenshot},
      {"the screenshot message", R"({"ok":false,"code":"other","message":"No screenshot of this window yet"})", k1717,
       kScreenshot},
      {"a message that only mentions it", R"({"ok":false,"message":"Sent. No screenshot needed"})", k1717,
       std::nullopt},
      {"no message string", R"({"ok":false,"code":"screenshot_context_missing","message":7})", k1717, std::nullopt},
      {"no message", R"({"ok":false,"code":"screenshot_context_missing"})", k1717, std::nullopt},
      {"no window", R"({"ok":false,"message":"window_id 4242 of the same app holds focus"})", std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(recovery_for_failure(Json::parse(c.record), c.last), c.read);
  }
}

TEST_F(BatchLoop, AFailedStepEndsTheLoopAndItsRecoveryTargetsTheEndReads) {
  click_answers.push_back([] { return refused_click("Refused: window_id 43 of the same app holds focus"); });
  const auto run = loop(batch_of(
      R"({"pid":7,"window_id":42,"steps":[{"click":{"x":1,"y":1}},{"click":{"x":2,"y":2}},{"click":{"x":3,"y":3}}]})"));
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(clicks().size(), 1u);
  EXPECT_EQ(run->lines.size(), 1u);
  EXPECT_EQ(run->records.size(), 1u);
  EXPECT_EQ(run->failed_step, 0u);
  ASSERT_TRUE(run->recovery.has_value());
  EXPECT_EQ(run->recovery->target, (SearchWindow{std::nullopt, std::nullopt, 7, 43, true}));
  EXPECT_EQ(run->last_window, run->recovery->target);
}

TEST_F(BatchLoop, WithoutAnyWindowAFailureSchedulesNoRead) {
  click_answers.push_back([] { return refused_click("No screenshot of this window yet"); });
  const auto run = loop(batch_of(R"({"steps":[{"click":{"pid":7,"x":1,"y":1}}]})"));
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->failed_step, 0u);
  EXPECT_FALSE(run->recovery.has_value());
  EXPECT_FALSE(run->last_window.has_value());
}

TEST_F(BatchLoop, AStoppedCallRunsNoFurtherStep) {
  click_answers.push_back([this] {
    stop_source.request_stop();
    return confirmed_click("Clicked.");
  });
  const auto run = loop(batch_of(with_delay(kThreeClicks, 500).c_str()));
  EXPECT_FALSE(run.has_value());
  EXPECT_EQ(clicks().size(), 1u);
}

}  // namespace
}  // namespace zor::driver::core::steps
