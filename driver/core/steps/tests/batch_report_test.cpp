#include "driver/core/steps/batch_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/core/history/sink.h"
#include "driver/core/steps/run_steps_tool.h"
#include "driver/core/steps/tests/step_fixture.h"

namespace zor::driver::core::steps {
namespace {

using locate::SearchWindow;
using testing::confirmed_click;
using testing::StepRunnerFixture;

std::string text_of(const contract::ContentItem& item) {
  const auto* text = std::get_if<contract::TextContent>(&item);
  return text != nullptr ? text->text : std::string("<image>");
}

std::vector<std::string> texts(const contract::ToolResult& result) {
  std::vector<std::string> out;
  for (const contract::ContentItem& item : result.content) out.push_back(text_of(item));
  return out;
}

// A batch of `count` steps (their content does not matter to the report).
ParsedBatch steps_batch(std::size_t count) {
  ParsedBatch batch;
  batch.steps.resize(count);
  return batch;
}

BatchRun ran(std::size_t count, std::optional<std::size_t> failed) {
  BatchRun run;
  for (std::size_t i = 0; i < count; ++i) {
    const bool ok = !failed || i < *failed;
    run.records.push_back(Json{{"index", i}, {"ok", ok}});
    run.lines.push_back(std::to_string(i + 1) + (ok ? ". click ok" : ". click ERROR (action): no"));
  }
  run.failed_step = failed;
  return run;
}

// End reads answered from a list, in order; every call is recorded.
struct ScriptedReads {
  std::vector<contract::ToolResult> answers;
  std::vector<std::pair<std::string, Json>> seen;
  EndReadCall call() {
    return [this](const std::string& tool, Json arguments) -> std::expected<contract::ToolResult, pipeline::Cancelled> {
      seen.emplace_back(tool, std::move(arguments));
      if (seen.size() > answers.size()) return contract::tool_error_result_from_str("unexpected read");
      return answers[seen.size() - 1];
    };
  }
};

contract::ToolResult state_read(Json state, std::string text = "tree") {
  auto result = contract::tool_result_text(std::move(text));
  result.structured_content = std::move(state);
  return result;
}

TEST(BatchReport, SummaryAndStructureOfAnOkAndAFailedBatch) {
  ScriptedReads reads;
  const auto ok = build_batch_report(steps_batch(3), ran(3, std::nullopt), reads.call());
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(texts(*ok), (std::vector<std::string>{"run_steps: 3/3 steps ok\n1. click ok\n2. click ok\n3. click ok"}));
  EXPECT_EQ(compact(*ok->structured_content),
            R"({"ok":true,"total":3,"executed":3,"failed_step":null,"steps":[{"index":0,"ok":true},{"index":1,"ok":true},{"index":2,"ok":true}]})");
  EXPECT_FALSE(ok->is_error.has_value());
  EXPECT_TRUE(reads.seen.empty());

  const auto failed = build_batch_report(steps_batch(5), ran(3, 2), reads.call());
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(texts(*failed),
            (std::vector<std::string>{"run_steps: step 3 of 5 failed; 2 step(s) ran before it, 2 not run\n1. click ok\n"
                                      "2. click ok\n3. click ERROR (action): no"}));
  EXPECT_EQ((*failed->structured_content)["executed"], 3);
  EXPECT_EQ((*failed->structured_content)["failed_step"], 2);
  EXPECT_EQ((*failed->structured_content)["ok"], false);
  EXPECT_EQ(failed->is_error, true);
}

TEST(BatchReport, ObservationSummaries) {
  struct Case {
    const char* state;
    const char* summary;
  };
  const std::vector<Case> cases = {
      {R"({"since_status":"no_change","since":"s00000012"})", "no change since s00000012"},
      {R"({"since_status":"no_change"})", "no change since "},
      {R"({"since_status":"diff","since":"s1","diff_counts":{"added":2}})", "changed since s1: 2 added, 0 changed, 0 removed"},
      {R"({"since_status":"diff","since":"s1","diff_counts":{"added":-1,"changed":1.5,"removed":"3"}})",
       "changed since s1: 0 added, 0 changed, 0 removed"},
      {R"({"since_status":"diff","since":"s1","diff_counts":{"added":1,"changed":2,"removed":3}})",
       "changed since s1: 1 added, 2 changed, 3 removed"},
      {R"({"since_status":"full"})", "full read (no usable earlier read of this window to diff against)"},
      {R"({"since_status":7})", ""},
      {R"({"snapshot_id":"s1"})", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(observation_summary(Json::parse(c.state)), c.summary) << c.state;
}

TEST(BatchReport, TheObservationsLineRecordAndItems) {
  ParsedBatch batch = steps_batch(1);
  batch.observe = Json::parse(R"({"include_screenshot":false,"max_elements":250,"since":"latest"})");
  BatchRun run = ran(1, std::nullopt);
  run.last_window = SearchWindow{std::nullopt, std::nullopt, 7, 42, true};
  ScriptedReads reads;
  reads.answers = {state_read(Json::parse(R"({"since":"s9","since_status":"no_change"})"), "unchanged tree")};
  const auto result = build_batch_report(batch, run, reads.call());
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(reads.seen.size(), 1u);
  EXPECT_EQ(reads.seen[0].first, "get_window_state");
  EXPECT_EQ(compact(reads.seen[0].second),
            R"({"include_screenshot":false,"max_elements":250,"since":"latest","pid":7,"window_id":42})");
  EXPECT_EQ(texts(*result), (std::vector<std::string>{"run_steps: 1/1 steps ok\n1. click ok\n"
                                                      "observation: no change since s9 (below)",
                                                      "unchanged tree"}));
  EXPECT_EQ(compact((*result->structured_content)["observation"]),
            R"({"ok":true,"tool":"get_window_state","state":{"since":"s9","since_status":"no_change"},"summary":"no change since s9"})");

  // A refused read: its first line, no items, the batch still ok.
  reads = ScriptedReads{};
  reads.answers = {contract::tool_error_result_from_str("  Access is denied.\r\nmore")};
  const auto refused = build_batch_report(batch, run, reads.call());
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(texts(*refused), (std::vector<std::string>{"run_steps: 1/1 steps ok\n1. click ok\n"
                                                       "observation: get_window_state ERROR: Access is denied."}));
  EXPECT_EQ(compact((*refused->structured_content)["observation"]),
            R"({"ok":false,"tool":"get_window_state","message":"Access is denied."})");
  EXPECT_EQ((*refused->structured_content)["ok"], true);
  EXPECT_FALSE(refused->is_error.has_value());
}

TEST(BatchReport, NoWindowToObserve) {
  ParsedBatch batch = steps_batch(1);
  batch.observe = Json::parse(R"({"since":"latest"})");
  ScriptedReads reads;
  const auto result = build_batch_report(batch, ran(1, std::nullopt), reads.call());
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(reads.seen.empty());
  EXPECT_EQ(compact((*result->structured_content)["observation"]),
            R"({"ok":false,"tool":"get_window_state","message":"no window to observe: no step resolved one"})");
  EXPECT_EQ((*result->structured_content)["ok"], true);
  EXPECT_FALSE(result->is_error.has_value());
}

TEST(BatchReport, TheEndWindowReadsArguments) {
  struct Case {
    const char* name;
    std::optional<std::string> observe;
    std::optional<std::string> session;
    bool screenshot;
    std::optional<std::string> arguments;
  };
  const std::vector<Case> cases = {
      {"recovery alone", std::nullopt, std::nullopt, false,
       R"({"pid":7,"window_id":4242,"include_screenshot":false,"max_elements":250,"since":"latest"})"},
      {"recovery alone, with a session and a screenshot", std::nullopt, std::string("s"), true,
       R"({"pid":7,"window_id":4242,"include_screenshot":true,"max_elements":250,"since":"latest","session":"s"})"},
      {"observation and recovery", R"({"pid":1,"window_id":2,"include_screenshot":false,"query":"q"})", std::nullopt,
       false, R"({"pid":7,"window_id":4242,"include_screenshot":false,"query":"q"})"},
      {"observation and a screenshot recovery", R"({"max_elements":9,"include_screenshot":false})", std::nullopt, true,
       R"({"max_elements":9,"include_screenshot":true,"pid":7,"window_id":4242})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParsedBatch batch;
    if (c.observe) batch.observe = Json::parse(*c.observe);
    batch.session = c.session;
    const RecoveryRead recovery{"label", SearchWindow{std::nullopt, std::nullopt, 7, 4242, true}, c.screenshot};
    const auto arguments = end_read_arguments(batch, recovery);
    ASSERT_TRUE(arguments.has_value());
    EXPECT_EQ(compact(*arguments), *c.arguments);
  }
  ParsedBatch neither;
  EXPECT_FALSE(end_read_arguments(neither, std::nullopt).has_value());
  neither.observe = Json::parse(R"({"since":"latest"})");
  EXPECT_EQ(compact(*end_read_arguments(neither, std::nullopt)), R"({"since":"latest"})");
}

TEST(BatchReport, RecoveryLineThenObservationThenZoomsInOrder) {
  ParsedBatch batch = steps_batch(2);
  batch.observe = Json::parse(R"({"since":"latest"})");
  batch.zooms = {ZoomCall{"zoom", Json::parse(R"({"region":"a"})")}, ZoomCall{"zoom", Json::parse(R"({"region":"b","pid":1,"window_id":2})")}};
  BatchRun run = ran(1, 0);
  run.recovery = RecoveryRead{"window 43 had no screenshot; one follows, take x,y from it",
                              SearchWindow{std::nullopt, std::nullopt, 7, 43, true}, true};
  run.last_window = run.recovery->target;
  ScriptedReads reads;
  auto zoom_a = contract::tool_result_text("zoom a");
  zoom_a.content.push_back(contract::new_png_image_content("AAAA"));
  reads.answers = {state_read(Json::parse(R"({"since_status":"full"})"), "observed"), zoom_a,
                   contract::tool_error_result_from_str("region b is outside the window")};
  const auto result = build_batch_report(batch, run, reads.call());
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(reads.seen.size(), 3u);
  EXPECT_EQ(compact(reads.seen[0].second), R"({"since":"latest","pid":7,"window_id":43,"include_screenshot":true})");
  EXPECT_EQ(compact(reads.seen[1].second), R"({"region":"a","pid":7,"window_id":43})");
  EXPECT_EQ(compact(reads.seen[2].second), R"({"region":"b","pid":1,"window_id":2})");
  EXPECT_EQ(texts(*result),
            (std::vector<std::string>{
                "run_steps: step 1 of 2 failed; 0 step(s) ran before it, 1 not run\n1. click ERROR (action): no\n"
                "recovery read: window 43 had no screenshot; one follows, take x,y from it\n"
                "observation: full read (no usable earlier read of this window to diff against) (below)\n"
                "zoom: ok (below)\nzoom: ERROR: region b is outside the window",
                "observed", "zoom a", "<image>"}));
  EXPECT_EQ(compact((*result->structured_content)["reads"]),
            R"([{"tool":"zoom","ok":true,"message":"zoom a"},{"tool":"zoom","ok":false,"message":"region b is outside the window"}])");
}

TEST(BatchReport, TheCutOfAFailedBatchsText) {
  const auto text = [](std::string value) -> contract::ContentItem { return contract::TextContent{std::move(value), std::nullopt}; };
  const std::string notice(kCutNotice);
  std::string e_acute;
  for (int i = 0; i < 3000; ++i) e_acute += "\xC3\xA9";
  struct Case {
    const char* name;
    std::vector<contract::ContentItem> content;
    std::vector<std::string> kept;
  };
  std::vector<Case> cases;
  cases.push_back({"at the limit", {text(std::string(3500, 'a'))}, {std::string(3500, 'a')}});
  cases.push_back({"one past", {text(std::string(3501, 'a'))}, {std::string(3500, 'a'), notice}});
  cases.push_back({"characters, not bytes",
                   {text(e_acute), contract::new_png_image_content("AAAA"), text(std::string(600, 'b')), text("c")},
                   {e_acute, "<image>", std::string(500, 'b'), notice}});
  cases.push_back({"an item that ends exactly at the budget",
                   {text(std::string(3000, 'a')), text(std::string(500, 'b')), text("c"), contract::new_png_image_content("AAAA")},
                   {std::string(3000, 'a'), std::string(500, 'b'), "<image>", notice}});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    cut_failed_batch_text(c.content);
    std::vector<std::string> kept;
    for (const auto& item : c.content) kept.push_back(text_of(item));
    EXPECT_EQ(kept, c.kept);
  }
}

TEST(BatchReport, OnlyAFailedBatchIsCut) {
  ParsedBatch batch = steps_batch(1);
  BatchRun run = ran(1, std::nullopt);
  run.last_window = SearchWindow{std::nullopt, std::nullopt, 7, 42, true};
  batch.observe = Json::parse(R"({"since":"latest"})");
  const std::string tree(10'000, 't');
  ScriptedReads reads;
  reads.answers = {state_read(Json::object(), tree)};
  const auto ok = build_batch_report(batch, run, reads.call());
  ASSERT_TRUE(ok.has_value());
  ASSERT_EQ(ok->content.size(), 2u);
  EXPECT_EQ(text_of(ok->content[1]), tree);

  batch.observe.reset();
  run = ran(1, 0);
  run.recovery = RecoveryRead{"window 4242 of the same app holds focus; its state follows, act on window_id 4242",
                              SearchWindow{std::nullopt, std::nullopt, 7, 4242, true}, false};
  run.last_window = run.recovery->target;
  auto screenshot_read = state_read(Json::object(), tree);
  screenshot_read.content.push_back(contract::new_png_image_content("IMAGE"));
  reads = ScriptedReads{};
  reads.answers = {screenshot_read};
  const auto failed = build_batch_report(batch, run, reads.call());
  ASSERT_TRUE(failed.has_value());
  const std::vector<std::string> items = texts(*failed);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].size() + items[1].size(), kFailedBatchTextChars);
  EXPECT_EQ(items[1], tree.substr(0, items[1].size()));
  EXPECT_EQ(std::get<contract::ImageContent>(failed->content[2]).data,
            std::get<contract::ImageContent>(contract::new_png_image_content("IMAGE")).data);
  EXPECT_EQ(items[3], std::string(kCutNotice));
}

// The whole call on the scripted desktop: the steps' nested calls, then the
// observation as one more nested call of the same session.
class BatchCall : public StepRunnerFixture {};

TEST_F(BatchCall, TheToolRunsTheStepsAndTheObservation) {
  auto slot = std::make_shared<tool::RegistrySlot>();
  const std::shared_ptr<const pipeline::DriverContext> shared_driver(&driver, [](const pipeline::DriverContext*) {});
  slot->set(registry, shared_driver);
  const RunStepsTool run_steps(slot);
  const std::size_t reads_before = reads_tool->calls().size();
  const auto result = run_steps.call(
      calling, Json::parse(R"({"pid":7,"window_id":42,"_public_session_label":"steps","steps":[{"click":{"x":1,"y":1}},
                              {"press_key":{"key":"Enter"}}],"observe":{}})"));
  EXPECT_FALSE(result.is_error.has_value()) << texts(result)[0];
  ASSERT_TRUE(result.structured_content.has_value());
  EXPECT_EQ((*result.structured_content)["ok"], true);
  EXPECT_EQ((*result.structured_content)["executed"], 2);
  EXPECT_EQ(clicks().size(), 1u);
  EXPECT_EQ(press_key_tool->calls().size(), 1u);
  const auto reads = reads_tool->calls();
  ASSERT_EQ(reads.size(), reads_before + 1);
  EXPECT_EQ(reads.back().arguments["pid"], 7);
  EXPECT_EQ(reads.back().arguments["window_id"], 42);
  EXPECT_TRUE(reads.back().batch_step);
  EXPECT_EQ(texts(result)[0].substr(0, 24), "run_steps: 2/2 steps ok\n");
}

// Counts what the steps write to the history.
class CountingHistory final : public history::HistorySink {
 public:
  std::optional<history::ActionContext> action_started(std::string_view tool, const Json&) override {
    started.emplace_back(tool);
    history::ActionContext context;
    context.tool = std::string(tool);
    return context;
  }
  void record_tool_call(history::ActionContext start, const contract::outputs::ActionRecord*, bool) override {
    recorded.push_back(start.tool);
  }
  void session_lifecycle_event(std::optional<std::string_view>, bool) override {}
  std::vector<std::string> started;
  std::vector<std::string> recorded;
};

TEST_F(BatchCall, EachStepIsWrittenToTheHistoryLikeADirectCall) {
  CountingHistory history;
  driver.history = &history;
  auto parsed = parse_run_steps_request(
      registry, Json::parse(R"({"pid":7,"window_id":42,"_public_session_label":"steps",
                                "steps":[{"click":{"x":1,"y":1}},{"press_key":{"key":"a"}},{"click":{"x":2,"y":2}}]})"));
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  const auto result = run_batch_steps(calling, driver, std::move(*parsed));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ((*result->structured_content)["executed"], 3);
  EXPECT_EQ(history.started, (std::vector<std::string>{"click", "press_key", "click"}));
  EXPECT_EQ(history.recorded, (std::vector<std::string>{"click", "press_key", "click"}));
  driver.history = nullptr;
}

}  // namespace
}  // namespace zor::driver::core::steps
