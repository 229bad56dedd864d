#include "driver/core/expectation/verify_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <vector>

#include "driver/contract/catalog.h"
#include "driver/contract/verification/verify_state.h"

namespace zor::driver::core::expectation {
namespace {

using namespace std::chrono_literals;
using contract::ImageContent;
using contract::TextContent;
using tool::CallContext;
using tool::ToolResult;

// A manual clock whose waits move it straight to their end, so a call's
// pauses pass without a second thread; every pause is kept.
class SteppingTestClock final : public Clock {
 public:
  Steady now() const override { return manual.now(); }
  System wall_now() const override { return manual.wall_now(); }
  bool wait_until(std::unique_lock<std::mutex>&, std::condition_variable_any&, Steady until, std::stop_token,
                  const std::function<bool()>& ready) const override {
    pauses.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(until - manual.now()));
    if (until > manual.now()) manual.advance(until - manual.now());
    return ready();
  }

  mutable ManualClock manual;
  mutable std::vector<std::chrono::milliseconds> pauses;
};

// One scripted look: what it answers and how long it takes.
struct ScriptedLook {
  std::expected<VerificationSample, std::string> answer;
  std::chrono::milliseconds takes{0};
};

// Answers its looks in order (the last one again once they run out) and
// keeps every request.
class ScriptedObserver final : public VerificationObserver {
 public:
  explicit ScriptedObserver(ManualClock& clock) : clock_(clock) {}
  std::expected<VerificationSample, std::string> observe(const CallContext&, std::int64_t pid, std::uint64_t window_id,
                                                         bool include_elements,
                                                         bool include_screenshot) const override {
    requests.push_back(Request{pid, window_id, include_elements, include_screenshot});
    if (include_screenshot) return screenshot;
    const ScriptedLook& look = looks.at(std::min(next_look, looks.size() - 1));
    ++next_look;
    clock_.advance(look.takes);
    return look.answer;
  }

  struct Request {
    std::int64_t pid;
    std::uint64_t window_id;
    bool include_elements;
    bool include_screenshot;
  };
  std::vector<ScriptedLook> looks;
  std::expected<VerificationSample, std::string> screenshot = std::unexpected(std::string("not captured"));
  mutable std::size_t next_look = 0;
  mutable std::vector<Request> requests;

 private:
  ManualClock& clock_;
};

VerificationSample window_listed() {
  VerificationSample sample;
  sample.window = Json::parse(R"({"window_id": 8, "pid": 1234, "bounds": {"x": 0, "y": 0, "width": 1, "height": 1}})");
  return sample;
}

VerificationSample window_gone() { return VerificationSample{}; }

struct VerifyRig {
  ToolResult run(const Json& arguments) { return verify_state_run(observer, clock, context, arguments); }
  ToolResult run(const char* arguments) { return run(Json::parse(arguments)); }
  void script(std::vector<ScriptedLook> looks) { observer.looks = std::move(looks); }

  SteppingTestClock clock;
  ScriptedObserver observer{clock.manual};
  CallContext context;
};

std::string first_text(const ToolResult& result) { return std::get<TextContent>(result.content.at(0)).text; }

// Every verdict: no error flag, one text item first, and structured content
// the contract's own validator reads.
Json verdict_of(const ToolResult& result) {
  EXPECT_NE(result.is_error, true) << first_text(result);
  EXPECT_TRUE(result.structured_content);
  if (!result.structured_content) return Json();
  const auto valid = contract::verification::validate_verify_state_output(*result.structured_content);
  EXPECT_TRUE(valid) << valid.error();
  return *result.structured_content;
}

std::vector<std::string> outcome_reasons(const Json& verdict) {
  std::vector<std::string> out;
  for (const Json& predicate : verdict["predicates"]) {
    out.push_back(predicate["status"].get<std::string>() + "/" +
                  (predicate["unknown_reason"].is_null() ? "-" : predicate["unknown_reason"].get<std::string>()));
  }
  return out;
}

constexpr const char* kWindowExists = R"({"pid": 1234, "window_id": 8, "expect": [{"window": {"exists": true}}]})";

TEST(VerifyStateArguments, TheFirstFailingCheckWins) {
  const std::string nine_predicates =
      R"([{"window": {"exists": true}}, {"window": {"exists": true}}, {"window": {"exists": true}},
          {"window": {"exists": true}}, {"window": {"exists": true}}, {"window": {"exists": true}},
          {"window": {"exists": true}}, {"window": {"exists": true}},
          {"element": {"selector": {"role": ""}, "exists": false}}])";
  // Eight, the most a call may give.
  const std::string eight_predicates =
      R"([{"window": {"exists": true}}, {"window": {"exists": true}}, {"window": {"exists": true}},
          {"window": {"exists": true}}, {"window": {"exists": true}}, {"window": {"exists": true}},
          {"window": {"exists": true}}, {"window": {"exists": true}}])";
  struct ArgumentCase {
    std::string arguments;
    const char* refusal;  // null: the call runs
  };
  const ArgumentCase cases[] = {
      {R"({"pid": 0, "window_id": 8, "expect": )" + nine_predicates + "}", "verify_state requires pid > 0"},
      {R"({"pid": -5, "window_id": 8, "expect": []})", "verify_state requires pid > 0"},
      {R"({"pid": 1234, "window_id": 8, "expect": []})", "verify_state requires between 1 and 8 predicates"},
      {R"({"pid": 1234, "window_id": 8, "expect": )" + eight_predicates + "}", nullptr},
      {R"({"pid": 1234, "window_id": 8, "timeout_ms": 99999, "expect": )" + nine_predicates + "}",
       "verify_state requires between 1 and 8 predicates"},
      {R"({"pid": 1234, "window_id": 8, "timeout_ms": 10000, "expect": [{"window": {"exists": true}}]})", nullptr},
      {R"({"pid": 1234, "window_id": 8, "timeout_ms": 10001, "stable_samples": 6,
           "expect": [{"window": {"exists": true}}]})",
       "verify_state timeout_ms must be between 0 and 10000"},
      {R"({"pid": 1234, "window_id": 8, "stable_samples": 0, "expect": [{"window": {"exists": true}}]})",
       "verify_state stable_samples must be between 1 and 5"},
      {R"({"pid": 1234, "window_id": 8, "stable_samples": 6, "expect": [{"window": {"exists": true}}]})",
       "verify_state stable_samples must be between 1 and 5"},
      {R"({"pid": 1234, "window_id": 8, "stable_samples": 5, "expect": [{"window": {"exists": true}}]})", nullptr},
      {R"({"pid": 1234, "window_id": 8, "timeout_ms": 0, "stable_samples": 2,
           "expect": [{"element": {"selector": {"role": ""}}}]})",
       "verify_state timeout_ms=0 requires stable_samples=1 because only one sample is possible"},
      {R"({"pid": 1234, "window_id": 8, "timeout_ms": 0, "stable_samples": 1, "expect": [{"window": {"exists": true}}]})",
       nullptr},
      {R"({"pid": 1234, "window_id": 8, "expect": [{"element": {"selector": {"role": " "}, "exists": false}}]})",
       "verify_state predicate 0 element.exists=false is unsupported because element snapshots are not exhaustive"},
      {R"({"pid": 1234, "window_id": 8, "expect": [{"element": {"selector": {"role": "button"}}},
           {"element": {"selector": {"role": " \t", "label_contains": ""}}}]})",
       "verify_state predicate 1 selector role must not be empty"},
      {R"({"pid": 1234, "window_id": 8, "expect": [{"window": {"exists": true}},
           {"element": {"selector": {"role": "button", "label_contains": "\u2003"}}},
           {"element": {"selector": {"role": "button"}, "exists": false}}]})",
       "verify_state predicate 1 selector label_contains must not be empty"},
      // Only element parts are looked at before sampling: an empty window
      // predicate runs and is judged invalid.
      {R"({"pid": 1234, "window_id": 8, "expect": [{"window": {}}]})", nullptr},
      {R"({"pid": 1234, "window_id": 8, "_session_id": "rt:work", "_observation_only": true,
           "expect": [{"window": {"exists": true}}], "session": "work", "include_screenshot": null})",
       nullptr},
  };
  for (const auto& c : cases) {
    VerifyRig rig;
    rig.script({{window_listed()}});
    const ToolResult result = rig.run(c.arguments.c_str());
    if (c.refusal == nullptr) {
      verdict_of(result);
      EXPECT_FALSE(rig.observer.requests.empty()) << c.arguments;
      continue;
    }
    EXPECT_EQ(result.is_error, true) << c.arguments;
    ASSERT_EQ(result.content.size(), 1u);
    EXPECT_EQ(first_text(result), c.refusal) << c.arguments;
    EXPECT_FALSE(result.structured_content) << c.arguments;
    EXPECT_TRUE(rig.observer.requests.empty()) << c.arguments;
  }
}

TEST(VerifyStateArguments, UnreadableArgumentsGiveTheInvalidArgumentsResult) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"pid": 1234, "window_id": 8, "expect": [{"window": {"exists": true}}], "timeout": 5})",
       "unknown field `timeout`, expected one of `pid`, `window_id`, `expect`, `session`, `timeout_ms`, "
       "`stable_samples`, `include_screenshot`"},
      {R"({"pid": 1234, "window_id": 8, "expect": [{"window": {"exist": true}}]})",
       "unknown field `exist`, expected `exists` or `bounds`"},
      {R"({"pid": 1234, "window_id": 8, "expect": [{"element": {"selector": {"name": "OK"}}}]})",
       "unknown field `name`, expected `role` or `label_contains`"},
      {R"({"pid": 1234, "window_id": 8, "expect": [{"window": {"bounds": {"x": 1, "y": 2, "width": 3, "h": 4}}}]})",
       "unknown field `h`, expected one of `x`, `y`, `width`, `height`, `tolerance_px`"},
      {R"({"pid": "1234", "window_id": 8, "expect": []})", "invalid type: string \"1234\", expected i64"},
      {R"({"pid": 12.0, "window_id": 8, "expect": []})", "invalid type: floating point `12.0`, expected i64"},
      {R"({"pid": 9223372036854775808, "window_id": 8, "expect": []})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"pid": 1234, "window_id": -8, "expect": []})", "invalid value: integer `-8`, expected u64"},
      {R"({"pid": 1234, "expect": []})", "missing field `window_id`"},
      {R"({"pid": 1234, "window_id": 8, "expect": [], "timeout_ms": -1})", "invalid value: integer `-1`, expected u64"},
      {R"({"pid": 1234, "window_id": 8, "expect": {}})", "invalid type: map, expected a sequence"},
      {R"("verify")", "invalid type: string \"verify\", expected struct VerifyStateInput"},
  };
  for (const auto& [arguments, detail] : cases) {
    VerifyRig rig;
    const ToolResult result = rig.run(arguments);
    EXPECT_EQ(result.is_error, true) << arguments;
    ASSERT_EQ(result.content.size(), 1u);
    EXPECT_EQ(first_text(result), std::string("verify_state: invalid arguments: ") + detail) << arguments;
    ASSERT_TRUE(result.structured_content);
    EXPECT_EQ(compact(*result.structured_content),
              compact(Json{{"code", "invalid_arguments"}, {"tool", "verify_state"}, {"detail", detail}}));
    EXPECT_TRUE(rig.observer.requests.empty());
  }
}

TEST(VerifyStateSampling, ZeroTimeoutTakesOneSample) {
  VerifyRig rig;
  rig.script({{window_listed(), 7ms}});
  const Json verdict =
      verdict_of(rig.run(R"({"pid": 1234, "window_id": 8, "timeout_ms": 0, "expect": [{"window": {"exists": true}}]})"));
  EXPECT_EQ(compact(verdict),
            R"({"status":"satisfied","stable":true,"elapsed_ms":7,"samples":1,"predicates":[)"
            R"({"index":0,"status":"satisfied","unknown_reason":null,"observed_json":"{\"exists\":true,\"bounds\":{\"x\":0,\"y\":0,\"width\":1,\"height\":1}}"}]})");
  EXPECT_TRUE(rig.clock.pauses.empty());
  ASSERT_EQ(rig.observer.requests.size(), 1u);
  EXPECT_EQ(rig.observer.requests[0].pid, 1234);
  EXPECT_EQ(rig.observer.requests[0].window_id, 8u);
  // No element part: elements are not read.
  EXPECT_FALSE(rig.observer.requests[0].include_elements);
  EXPECT_FALSE(rig.observer.requests[0].include_screenshot);

  // An unsatisfied single sample is final too.
  VerifyRig gone;
  gone.script({{window_gone()}});
  const Json missing =
      verdict_of(gone.run(R"({"pid": 1234, "window_id": 8, "timeout_ms": 0, "expect": [{"window": {"exists": true}}]})"));
  EXPECT_EQ(missing["status"], "unsatisfied");
  EXPECT_EQ(missing["stable"], false);
  EXPECT_EQ(missing["samples"], 1);
}

TEST(VerifyStateSampling, SatisfiedFromTheThirdSampleNeedsFourForTwoInARow) {
  VerifyRig rig;
  rig.script({{window_gone()}, {window_gone()}, {window_listed()}});
  const ToolResult result = rig.run(kWindowExists);
  const Json verdict = verdict_of(result);
  EXPECT_EQ(verdict["status"], "satisfied");
  EXPECT_EQ(verdict["stable"], true);
  EXPECT_EQ(verdict["samples"], 4);
  EXPECT_EQ(verdict["elapsed_ms"], 300);
  EXPECT_EQ(outcome_reasons(verdict), std::vector<std::string>{"satisfied/-"});
  // Three pauses of 100 ms: none after the last sample.
  EXPECT_EQ(rig.clock.pauses, (std::vector<std::chrono::milliseconds>{100ms, 100ms, 100ms}));
  EXPECT_EQ(first_text(result), "verify_state: satisfied after 4 sample(s) in 300 ms");
  EXPECT_EQ(result.content.size(), 1u);
}

TEST(VerifyStateSampling, TwoSamples104MillisecondsApartAreReportedAsMeasured) {
  VerifyRig rig;
  rig.script({{window_listed(), 2ms}});
  const ToolResult result = rig.run(kWindowExists);
  EXPECT_EQ(first_text(result), "verify_state: satisfied after 2 sample(s) in 104 ms");
  EXPECT_EQ(verdict_of(result)["elapsed_ms"], 104);
}

TEST(VerifyStateSampling, PausesShrinkToTheDeadline) {
  VerifyRig rig;
  rig.script({{window_gone(), 10ms}});
  const Json verdict = verdict_of(
      rig.run(R"({"pid": 1234, "window_id": 8, "timeout_ms": 250, "expect": [{"window": {"exists": true}}]})"));
  // Samples at 0, 110, 220 (each taking 10 ms); the third ends at 230, a
  // 20 ms pause reaches the deadline, and the fourth sample ends at 260.
  EXPECT_EQ(rig.clock.pauses, (std::vector<std::chrono::milliseconds>{100ms, 100ms, 20ms}));
  EXPECT_EQ(verdict["samples"], 4);
  EXPECT_EQ(verdict["elapsed_ms"], 260);
  EXPECT_EQ(verdict["status"], "unsatisfied");
  EXPECT_EQ(verdict["stable"], false);
}

TEST(VerifyStateSampling, ADeadlineAfterOneSatisfiedSampleProvesNoStableState) {
  VerifyRig rig;
  rig.script({{window_gone(), 60ms}, {window_listed(), 60ms}});
  const ToolResult result = rig.run(
      R"({"pid": 1234, "window_id": 8, "timeout_ms": 100, "stable_samples": 2,
          "expect": [{"window": {"exists": true}}, {"window": {"bounds": {"x": 0, "y": 0, "width": 1, "height": 1}}}]})");
  const Json verdict = verdict_of(result);
  EXPECT_EQ(verdict["status"], "unknown");
  EXPECT_EQ(verdict["stable"], false);
  EXPECT_EQ(verdict["samples"], 2);
  EXPECT_EQ(outcome_reasons(verdict),
            (std::vector<std::string>{"unknown/stability_unproven", "unknown/stability_unproven"}));
  // What was observed stays with the outcome.
  EXPECT_EQ(verdict["predicates"][0]["observed_json"], R"({"exists":true,"bounds":{"x":0,"y":0,"width":1,"height":1}})");
  EXPECT_EQ(first_text(result), "verify_state: unknown after 2 sample(s) in 160 ms");
}

TEST(VerifyStateSampling, AnUnsatisfiedLastSampleDecidesWhateverCameBefore) {
  VerifyRig rig;
  rig.script({{window_listed(), 10ms}, {window_listed(), 10ms}, {window_gone(), 10ms}});
  const Json verdict = verdict_of(rig.run(
      R"({"pid": 1234, "window_id": 8, "timeout_ms": 200, "stable_samples": 3, "expect": [{"window": {"exists": true}}]})"));
  EXPECT_EQ(verdict["status"], "unsatisfied");
  EXPECT_EQ(verdict["stable"], false);
  EXPECT_EQ(verdict["samples"], 3);
  EXPECT_EQ(outcome_reasons(verdict), std::vector<std::string>{"unsatisfied/-"});
}

TEST(VerifyStateSampling, UnsatisfiedOutranksUnknownInTheOverallStatus) {
  VerifyRig rig;
  rig.script({{window_listed()}});
  const Json verdict = verdict_of(rig.run(
      R"({"pid": 1234, "window_id": 8, "timeout_ms": 0,
          "expect": [{"window": {"exists": true}}, {"element": {"selector": {"role": "button"}}},
                     {"window": {"exists": false}}]})"));
  EXPECT_EQ(verdict["status"], "unsatisfied");
  EXPECT_EQ(outcome_reasons(verdict),
            (std::vector<std::string>{"satisfied/-", "unknown/untrusted_source", "unsatisfied/-"}));
  // An element part asks for the elements.
  EXPECT_TRUE(rig.observer.requests.at(0).include_elements);
}

TEST(VerifyStateSampling, AFailedObservationIsUnknownAndRestartsTheStreak) {
  VerifyRig rig;
  rig.script({{window_listed()},
              {std::unexpected(std::string("list_windows: \"access\" denied"))},
              {window_listed()},
              {window_listed()}});
  const Json verdict = verdict_of(rig.run(kWindowExists));
  EXPECT_EQ(verdict["samples"], 4);
  EXPECT_EQ(verdict["stable"], true);

  VerifyRig failing;
  failing.script({{window_listed()}, {std::unexpected(std::string("list_windows: \"access\" denied")), 300ms}});
  const Json failed = verdict_of(failing.run(
      R"({"pid": 1234, "window_id": 8, "timeout_ms": 150, "expect": [{"window": {"exists": true}}, {"window": {}}]})"));
  EXPECT_EQ(failed["status"], "unknown");
  EXPECT_EQ(failed["stable"], false);
  EXPECT_EQ(failed["samples"], 2);
  EXPECT_EQ(outcome_reasons(failed),
            (std::vector<std::string>{"unknown/observation_unavailable", "unknown/observation_unavailable"}));
  EXPECT_EQ(failed["predicates"][1]["observed_json"], R"({"error":"list_windows: \"access\" denied"})");
}

TEST(VerifyStateSampling, UnknownNeverCountsTowardsTheStreak) {
  VerifyRig rig;
  VerificationSample degraded = window_listed();
  rig.script({{degraded, 10ms}});
  const Json verdict = verdict_of(rig.run(
      R"({"pid": 1234, "window_id": 8, "timeout_ms": 300, "stable_samples": 1,
          "expect": [{"window": {"exists": true}}, {"element": {"selector": {"label_contains": "OK"}}}]})"));
  EXPECT_EQ(verdict["status"], "unknown");
  EXPECT_EQ(verdict["stable"], false);
  EXPECT_EQ(verdict["samples"], 4);
  EXPECT_EQ(outcome_reasons(verdict), (std::vector<std::string>{"satisfied/-", "unknown/untrusted_source"}));
}

TEST(VerifyStateScreenshot, TheFinalScreenshotIsAppendedOrLeftOut) {
  VerifyRig rig;
  rig.script({{window_listed(), 5ms}});
  VerificationSample captured;
  captured.images = {contract::new_png_image_content("iVBO"), contract::new_jpeg_image_content("/9j/")};
  rig.observer.screenshot = captured;
  const ToolResult result = rig.run(
      R"({"pid": 1234, "window_id": 8, "timeout_ms": 0, "include_screenshot": true, "expect": [{"window": {"exists": true}}]})");
  const Json verdict = verdict_of(result);
  ASSERT_EQ(result.content.size(), 3u);
  EXPECT_EQ(first_text(result), "verify_state: satisfied after 1 sample(s) in 5 ms");
  EXPECT_EQ(std::get<ImageContent>(result.content[1]).mime_type, "image/png");
  EXPECT_EQ(std::get<ImageContent>(result.content[2]).data, "/9j/");
  EXPECT_EQ(verdict["samples"], 1);
  ASSERT_EQ(rig.observer.requests.size(), 2u);
  EXPECT_FALSE(rig.observer.requests[1].include_elements);
  EXPECT_TRUE(rig.observer.requests[1].include_screenshot);

  // A window that cannot be captured: the verdict alone, no error.
  VerifyRig uncaptured;
  uncaptured.script({{window_listed()}});
  const ToolResult plain = uncaptured.run(
      R"({"pid": 1234, "window_id": 8, "timeout_ms": 0, "include_screenshot": true, "expect": [{"window": {"exists": true}}]})");
  verdict_of(plain);
  EXPECT_EQ(plain.content.size(), 1u);
  EXPECT_EQ(uncaptured.observer.requests.size(), 2u);

  // false and null ask for none.
  for (const char* flag : {"false", "null"}) {
    VerifyRig none;
    none.script({{window_listed()}});
    none.observer.screenshot = captured;
    const std::string arguments =
        std::string(R"({"pid": 1234, "window_id": 8, "timeout_ms": 0, "expect": [{"window": {"exists": true}}],)") +
        R"("include_screenshot": )" + flag + "}";
    const ToolResult result_without = none.run(arguments.c_str());
    EXPECT_EQ(result_without.content.size(), 1u);
    EXPECT_EQ(none.observer.requests.size(), 1u);
  }
}

TEST(VerifyStateStop, AStopRequestedBeforeTheCallTakesNoSample) {
  VerifyRig rig;
  rig.script({{window_listed()}});
  std::stop_source stop;
  stop.request_stop();
  rig.context.stop = stop.get_token();
  const ToolResult result = rig.run(kWindowExists);
  EXPECT_EQ(result.is_error, true);
  EXPECT_FALSE(result.structured_content);
  EXPECT_TRUE(rig.observer.requests.empty());
}

// Observes through the window tools over scripted tool objects.
class FixedAnswerTool final : public tool::Tool {
 public:
  FixedAnswerTool(std::string name, ToolResult answer)
      : definition_{std::move(name), "", Json::object(), {}}, answer_(std::move(answer)) {}
  const tool::ToolDefinition& definition() const override { return definition_; }
  ToolResult call(const CallContext&, Json) const override { return answer_; }

 private:
  tool::ToolDefinition definition_;
  ToolResult answer_;
};

TEST(VerifyStateTool, JudgesThroughTheWindowToolsAndBoundsObservedText) {
  ToolResult listing = contract::tool_result_text("1 window");
  listing.structured_content = Json::parse(R"({"windows": [{"window_id": 8, "pid": 1234,
      "bounds": {"x": 0, "y": 0, "width": 640, "height": 480}}]})");
  std::string long_label = "Ok";
  for (int i = 0; i < 1200; ++i) long_label += "\u00e9";
  ToolResult read = contract::tool_result_text("window_id=8 pid=1234 elements=2");
  read.content.push_back(contract::new_png_image_content("iVBO"));
  read.structured_content = Json{{"elements", Json::array({Json{{"element_index", 0}, {"role", "Window"}},
                                                           Json{{"element_index", 1},
                                                                {"parent_index", 0},
                                                                {"role", "Button"},
                                                                {"label", long_label},
                                                                {"enabled", true}}})},
                                 {"observations", Json::array()},
                                 {"observations_truncated", false},
                                 {"elements_complete", true},
                                 {"degraded", false}};
  auto observer = std::make_shared<WindowToolsObserver>(std::make_shared<FixedAnswerTool>("list_windows", listing),
                                                        std::make_shared<FixedAnswerTool>("get_window_state", read));
  SteppingTestClock clock;
  const VerifyStateTool tool(observer, clock);
  EXPECT_EQ(tool.definition().name, "verify_state");
  const ToolResult result = tool.call(
      CallContext{}, Json::parse(R"({"pid": 1234, "window_id": 8, "include_screenshot": true,
          "expect": [{"window": {"bounds": {"x": 0.5, "y": 0, "width": 640, "height": 480}}},
                     {"element": {"selector": {"role": "AXButton", "label_contains": "ok"}, "enabled": true}}]})"));
  const Json verdict = verdict_of(result);
  EXPECT_EQ(verdict["status"], "satisfied");
  EXPECT_EQ(verdict["samples"], 2);
  EXPECT_EQ(verdict["predicates"][0]["observed_json"],
            R"({"exists":true,"bounds":{"x":0,"y":0,"width":640,"height":480}})");
  const std::string observed = verdict["predicates"][1]["observed_json"];
  // 1997 bytes would end inside an "é": the cut moves back one byte.
  EXPECT_EQ(observed.size(), 1999u);
  EXPECT_TRUE(observed.starts_with(R"({"element_index":1,"role":"Button","label":"Ok)" "\u00e9")) << observed;
  EXPECT_TRUE(observed.ends_with("\u00e9...")) << observed;
  ASSERT_EQ(result.content.size(), 2u);
  EXPECT_EQ(std::get<ImageContent>(result.content[1]).data, "iVBO");
}

TEST(VerifyStateDefinition, ComesFromTheContractEntry) {
  const tool::ToolDefinition& definition = verify_state_definition();
  EXPECT_EQ(definition.name, "verify_state");
  EXPECT_TRUE(definition.description.starts_with("Deterministically verify bounded predicates"));
  const auto* entry = contract::find_contract_entry("verify_state");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(compact(definition.input_schema), compact(entry->input_schema));
  EXPECT_EQ(&verify_state_definition(), &definition);
}

class EmptyContractCatalog final : public tool::ContractCatalogView {
 public:
  std::optional<tool::ContractEntryView> find_entry(std::string_view) const override { return std::nullopt; }
};

TEST(VerifyStateDefinitionDeathTest, AMissingEntryStopsTheProcess) {
  EXPECT_DEATH(verify_state_definition_from(EmptyContractCatalog{}), "verify_state contract must be published");
}

}  // namespace
}  // namespace zor::driver::core::expectation
