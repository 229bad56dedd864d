#include "driver/core/expectation/observer.h"

#include <gtest/gtest.h>

#include <vector>

namespace zor::driver::core::expectation {
namespace {

using contract::ContentItem;
using contract::ImageContent;
using contract::TextContent;
using tool::CallContext;
using tool::ToolDefinition;
using tool::ToolResult;

// A stand-in for a registered window tool: answers a scripted result and
// keeps what each call was given.
class ScriptedWindowTool final : public tool::Tool {
 public:
  explicit ScriptedWindowTool(std::string name) : definition_{std::move(name), "", Json::object(), {}} {}
  const ToolDefinition& definition() const override { return definition_; }
  ToolResult call(const CallContext& context, Json arguments) const override {
    calls.push_back(Seen{std::move(arguments), context.stop, context.deadline, context.session.has_value(),
                         context.connection_key.has_value()});
    return answer;
  }

  struct Seen {
    Json arguments;
    std::stop_token stop;
    std::optional<Clock::Steady> deadline;
    bool had_session;
    bool had_connection_key;
  };
  ToolDefinition definition_;
  ToolResult answer;
  mutable std::vector<Seen> calls;
};

ToolResult structured_result(const char* structured) {
  ToolResult result = contract::tool_result_text("listing");
  result.structured_content = Json::parse(structured);
  return result;
}

struct ObserverRig {
  ObserverRig() { window_state->answer = structured_result(R"({"elements": []})"); }

  std::expected<VerificationSample, std::string> observe(std::int64_t pid, std::uint64_t window_id,
                                                         bool include_elements, bool include_screenshot) const {
    return observer.observe(context, pid, window_id, include_elements, include_screenshot);
  }

  std::shared_ptr<ScriptedWindowTool> list_windows = std::make_shared<ScriptedWindowTool>("list_windows");
  std::shared_ptr<ScriptedWindowTool> window_state = std::make_shared<ScriptedWindowTool>("get_window_state");
  WindowToolsObserver observer{list_windows, window_state};
  CallContext context;
};

TEST(WindowToolsObserver, CallsBothToolsWithTheirArgumentsAndTheCallersStopAndDeadline) {
  ObserverRig rig;
  std::stop_source stop;
  rig.context.stop = stop.get_token();
  rig.context.deadline = Clock::Steady(std::chrono::seconds(42));
  rig.context.session = session::CallSessionIdentity{};
  rig.context.connection_key = "conn-1";
  rig.list_windows->answer = structured_result(
      R"({"windows": [{"window_id": 7, "pid": 9, "bounds": {"x": 0}}, {"window_id": 8, "pid": 1234, "title": "Main",
          "bounds": {"x": 1, "y": 2, "width": 3, "height": 4}}]})");
  rig.window_state->answer = structured_result(R"({"elements": [{"role": "Button"}], "degraded": false})");
  rig.window_state->answer.content.push_back(contract::new_png_image_content("iVBO"));
  rig.window_state->answer.content.push_back(TextContent{"trailing text", std::nullopt});
  rig.window_state->answer.content.push_back(contract::new_jpeg_image_content("/9j/"));

  const auto sample = rig.observe(1234, 8, true, true);
  ASSERT_TRUE(sample) << sample.error();
  ASSERT_EQ(rig.list_windows->calls.size(), 1u);
  ASSERT_EQ(rig.window_state->calls.size(), 1u);
  EXPECT_EQ(compact(rig.list_windows->calls[0].arguments), R"({"pid":1234,"on_screen_only":false})");
  EXPECT_EQ(compact(rig.window_state->calls[0].arguments),
            R"({"pid":1234,"window_id":8,"include_accessibility_tree":true,"include_screenshot":true,)"
            R"("_observation_only":true})");
  for (const auto* seen : {&rig.list_windows->calls[0], &rig.window_state->calls[0]}) {
    EXPECT_TRUE(seen->stop == stop.get_token());
    EXPECT_EQ(seen->deadline, rig.context.deadline);
    EXPECT_FALSE(seen->had_session);
    EXPECT_FALSE(seen->had_connection_key);
  }
  ASSERT_TRUE(sample->window);
  EXPECT_EQ(compact(*sample->window),
            R"({"window_id":8,"pid":1234,"title":"Main","bounds":{"x":1,"y":2,"width":3,"height":4}})");
  ASSERT_EQ(sample->images.size(), 2u);
  EXPECT_EQ(std::get<ImageContent>(sample->images[0]).mime_type, "image/png");
  EXPECT_EQ(std::get<ImageContent>(sample->images[1]).data, "/9j/");
  EXPECT_FALSE(sample->degraded);
  // No "observations" array: the element list is not proven complete.
  EXPECT_FALSE(sample->elements_complete);
}

TEST(WindowToolsObserver, ElementsAreFollowedByTheDisplayOnlyObservations) {
  ObserverRig rig;
  rig.list_windows->answer = structured_result(R"({"windows": [{"window_id": 8, "pid": 1234}]})");
  rig.window_state->answer = structured_result(R"({
      "elements": [{"role": "Button", "label": "OK"}, {"role": "Edit", "display_only": false}],
      "observations": [{"role": "Text", "display_only": false}, {"role": "Text", "label": "Hi"}, 5],
      "observations_truncated": false, "elements_complete": true, "degraded": false})");
  const auto sample = rig.observe(1234, 8, true, false);
  ASSERT_TRUE(sample && sample->elements);
  Json rows = Json::array();
  for (const Json& row : *sample->elements) rows.push_back(row);
  EXPECT_EQ(compact(rows),
            R"([{"role":"Button","label":"OK"},{"role":"Edit","display_only":false},)"
            R"({"role":"Text","display_only":true},{"role":"Text","label":"Hi","display_only":true},5])");
  EXPECT_TRUE(sample->elements_complete);
  EXPECT_FALSE(sample->degraded);
  EXPECT_TRUE(sample->images.empty());
}

TEST(WindowToolsObserver, CompletenessAndDegradationFollowTheReadsFlags) {
  struct FlagsCase {
    const char* structured;
    bool elements_present;
    bool complete;
    bool degraded;
  };
  const FlagsCase cases[] = {
      {R"({"elements": [], "observations": [], "elements_complete": true, "observations_truncated": true})", true,
       false, false},
      {R"({"elements": [], "observations": [], "elements_complete": true, "observations_truncated": "yes"})", true,
       true, false},
      {R"({"elements": [], "elements_complete": true})", true, false, false},
      {R"({"elements": [], "observations": [], "elements_complete": 1})", true, false, false},
      {R"({"elements": [], "observations": [], "elements_complete": true, "degraded": true})", true, true, true},
      {R"({"elements": {}, "degraded": "true"})", false, false, false},
      {R"({"observations": [{"role": "Text"}]})", false, false, false},
      // A read that answered no object is no degraded read, but shows no elements.
      {R"([1, 2])", false, false, false},
      {R"("text")", false, false, false},
  };
  for (const auto& c : cases) {
    ObserverRig rig;
    rig.list_windows->answer = structured_result(R"({"windows": [{"window_id": 8, "pid": 1234}]})");
    rig.window_state->answer = structured_result(c.structured);
    const auto sample = rig.observe(1234, 8, true, false);
    ASSERT_TRUE(sample) << c.structured;
    EXPECT_EQ(sample->elements.has_value(), c.elements_present) << c.structured;
    EXPECT_EQ(sample->elements_complete, c.complete) << c.structured;
    EXPECT_EQ(sample->degraded, c.degraded) << c.structured;
  }
}

TEST(WindowToolsObserver, FindsTheWindowOnlyUnderItsOwnPid) {
  struct ListingCase {
    const char* structured;
    std::int64_t pid;
    std::optional<std::string> error;
    bool found;
  };
  const ListingCase cases[] = {
      // A record with the right id but no trustworthy owner fails the look...
      {R"({"windows": [{"window_id": 8, "pid": null}]})", 1234, "window 8 was listed without a trustworthy owning pid",
       false},
      {R"({"windows": [{"window_id": 8}]})", 1234, "window 8 was listed without a trustworthy owning pid", false},
      // ...unless a record carries the right pid, wherever it stands.
      {R"({"windows": [{"window_id": 8, "pid": null}, {"window_id": 8, "pid": 1234}]})", 1234, std::nullopt, true},
      // Listed under another pid only: the window is missing, not an error.
      {R"({"windows": [{"window_id": 8, "pid": 99}]})", 1234, std::nullopt, false},
      {R"({"windows": [{"window_id": 8, "pid": 99}, {"window_id": 9, "pid": null}]})", 1234, std::nullopt, false},
      // Identifiers must be integers: "8" and 8.0 are other values.
      {R"({"windows": [{"window_id": "8", "pid": 1234}, {"window_id": 8.0, "pid": 1234}]})", 1234, std::nullopt,
       false},
      {R"({"windows": [{"window_id": 8, "pid": 1234.0}]})", 1234, std::nullopt, false},
      {R"({"windows": [{"window_id": 8, "pid": 18446744073709551615}]})", -1, std::nullopt, false},
      {R"({"windows": [{"window_id": 8, "pid": 9223372036854775807}]})", 9223372036854775807, std::nullopt, true},
      {R"({"windows": "none"})", 1234, std::nullopt, false},
      {R"({"other": []})", 1234, std::nullopt, false},
      {R"([{"window_id": 8, "pid": 1234}])", 1234, std::nullopt, false},
  };
  for (const auto& c : cases) {
    ObserverRig rig;
    rig.list_windows->answer = structured_result(c.structured);
    const auto sample = rig.observe(c.pid, 8, true, false);
    if (c.error) {
      ASSERT_FALSE(sample) << c.structured;
      EXPECT_EQ(sample.error(), *c.error);
      EXPECT_TRUE(rig.window_state->calls.empty());
      continue;
    }
    ASSERT_TRUE(sample) << c.structured;
    EXPECT_EQ(sample->window.has_value(), c.found) << c.structured;
    // A missing window is never read.
    EXPECT_EQ(rig.window_state->calls.size(), c.found ? 1u : 0u) << c.structured;
    if (!c.found) {
      EXPECT_FALSE(sample->elements);
      EXPECT_TRUE(sample->degraded);
      EXPECT_FALSE(sample->elements_complete);
    }
  }
}

TEST(WindowToolsObserver, WithNothingToReadOnlyTheListingIsTaken) {
  ObserverRig rig;
  rig.list_windows->answer = structured_result(R"({"windows": [{"window_id": 8, "pid": 1234}]})");
  const auto sample = rig.observe(1234, 8, false, false);
  ASSERT_TRUE(sample && sample->window);
  EXPECT_EQ(rig.list_windows->calls.size(), 1u);
  EXPECT_TRUE(rig.window_state->calls.empty());
  EXPECT_FALSE(sample->elements);
  EXPECT_TRUE(sample->images.empty());
  EXPECT_TRUE(sample->degraded);
  EXPECT_FALSE(sample->elements_complete);
}

TEST(WindowToolsObserver, FailedToolResultsPassTheirFirstTextOn) {
  struct FailureCase {
    bool list_fails;
    std::vector<ContentItem> content;
    const char* error;
  };
  const FailureCase cases[] = {
      {true, {TextContent{"Access denied.\nline two", std::nullopt}, TextContent{"second", std::nullopt}},
       "Access denied.\nline two"},
      {true, {contract::new_png_image_content("iVBO"), TextContent{"after an image", std::nullopt}}, "after an image"},
      {true, {}, "list_windows failed"},
      {false, {TextContent{"No window with window_id 8 exists.", std::nullopt}}, "No window with window_id 8 exists."},
      {false, {contract::new_png_image_content("iVBO")}, "get_window_state failed"},
  };
  for (const auto& c : cases) {
    ObserverRig rig;
    rig.list_windows->answer = structured_result(R"({"windows": [{"window_id": 8, "pid": 1234}]})");
    ToolResult failed;
    failed.content = c.content;
    failed.is_error = true;
    (c.list_fails ? rig.list_windows : rig.window_state)->answer = failed;
    const auto sample = rig.observe(1234, 8, true, true);
    ASSERT_FALSE(sample) << c.error;
    EXPECT_EQ(sample.error(), c.error);
  }
  // An error flag that is set to false is no failure.
  ObserverRig rig;
  rig.list_windows->answer = structured_result(R"({"windows": [{"window_id": 8, "pid": 1234}]})");
  rig.list_windows->answer.is_error = false;
  EXPECT_TRUE(rig.observe(1234, 8, false, false));
}

}  // namespace
}  // namespace zor::driver::core::expectation
