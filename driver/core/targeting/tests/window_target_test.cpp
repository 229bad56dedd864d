#include "driver/core/targeting/window_target.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <stop_token>
#include <thread>

#include "common/tests/bounded_wait.h"

namespace zor::driver::core::targeting {
namespace {

using contract::TextContent;
using tool::CallContext;
using tool::ToolDefinition;
using tool::ToolResult;

// Records the arguments it was called with and answers with a fixed result.
class RecordingInnerTool final : public tool::Tool {
 public:
  const ToolDefinition& definition() const override { return definition_; }
  bool background_call_needs_no_lane(const Json& arguments) const override { return arguments.contains("lane"); }
  ToolResult call(const CallContext&, Json arguments) const override {
    received = std::move(arguments);
    ++calls;
    return contract::tool_result_set_structured(contract::tool_result_text("inner ran"), Json{{"inner", true}});
  }

  ToolDefinition definition_{"click", "Clicks.", Json::object(), {}};
  mutable std::optional<Json> received;
  mutable int calls = 0;
};

class ScriptedWindowLister final : public TargetWindowLister {
 public:
  std::vector<WindowCandidate> list_target_windows(std::uint64_t pid) const override {
    ++listings;
    listed_pid = pid;
    if (throws) throw std::runtime_error("desktop gone");
    return candidates;
  }
  std::vector<WindowCandidate> candidates;
  bool throws = false;
  mutable std::atomic<int> listings = 0;
  mutable std::atomic<std::uint64_t> listed_pid = 0;
};

class ScriptedTokenResolver final : public ElementTokenPidResolver {
 public:
  ElementTokenPidLookup resolve_element_token_pid(const Json& arguments) const override {
    const auto token = arguments.find("element_token");
    if (token != arguments.end() && token->is_string() && *token == "s0000002a:3") return current;
    if (token != arguments.end() && token->is_string() && *token == "s00000029:3") return replaced;
    return {};
  }
  ElementTokenPidLookup current{{{"s0000002a", 77}}, 1234, true};
  ElementTokenPidLookup replaced{{{"s0000002a", 77}}, 1234, false};
};

struct WindowTargetFixture {
  WindowTargetFixture() {
    auto inner_tool = std::make_unique<RecordingInnerTool>();
    inner = inner_tool.get();
    tool = std::make_unique<WindowTargetingTool>(std::move(inner_tool), lister, resolver);
  }
  ToolResult call(const Json& arguments) const { return tool->call(CallContext{}, arguments); }

  std::shared_ptr<ScriptedWindowLister> lister = std::make_shared<ScriptedWindowLister>();
  std::shared_ptr<ScriptedTokenResolver> resolver = std::make_shared<ScriptedTokenResolver>();
  RecordingInnerTool* inner = nullptr;
  std::unique_ptr<WindowTargetingTool> tool;
};

std::string window_target_text(const ToolResult& result) { return std::get<TextContent>(result.content.at(0)).text; }

TEST(WindowTargetingTool, OneWindowEvenMinimisedIsFilledIn) {
  for (const Json& arguments : {Json::parse(R"({"pid":1234,"x":3})"), Json::parse(R"({"pid":1234,"window_id":null})")}) {
    WindowTargetFixture fixture;
    fixture.lister->candidates = {{4242, "Main", false}};
    const ToolResult result = fixture.call(arguments);
    ASSERT_TRUE(fixture.inner->received);
    Json expected = arguments;
    expected["window_id"] = 4242;
    EXPECT_EQ(compact(*fixture.inner->received), compact(expected));
    EXPECT_EQ(compact(*result.structured_content), R"({"inner":true})");
    EXPECT_EQ(window_target_text(result), "inner ran");
    EXPECT_EQ(fixture.lister->listed_pid, 1234u);
  }
}

TEST(WindowTargetingTool, SeveralWindowsAreAmbiguousInEnumerationOrder) {
  WindowTargetFixture fixture;
  fixture.lister->candidates = {{10, "Main", true}, {20, "Save As", false}, {10, "Main again", true}};
  const ToolResult result = fixture.call(Json::parse(R"({"pid":1234})"));
  EXPECT_EQ(fixture.inner->calls, 0);
  EXPECT_EQ(result.is_error, true);
  ASSERT_EQ(result.content.size(), 1u);
  EXPECT_EQ(window_target_text(result),
            "pid 1234 owns more than one eligible top-level window: window_id 10 \"Main\" (top-level); window_id 20 "
            "\"Save As\" (top-level, off-screen). Provide window_id (an open dialog receives keys and window-local "
            "x/y; pass its window_id to act on it), or pass desktop-frame x/y over the window you mean.");
  EXPECT_EQ(compact(*result.structured_content),
            R"({"code":"ambiguous_window_target","effect":"refused","pid":1234,"candidates":[)"
            R"({"window_id":10,"title":"Main","is_on_screen":true},)"
            R"({"window_id":20,"title":"Save As","is_on_screen":false}]})");
}

TEST(WindowTargetingTool, DuplicateWindowIdsCollapseToOne) {
  WindowTargetFixture fixture;
  fixture.lister->candidates = {{10, "Main", true}, {10, "Main", true}};
  fixture.call(Json::parse(R"({"pid":1234})"));
  ASSERT_TRUE(fixture.inner->received);
  EXPECT_EQ((*fixture.inner->received)["window_id"], 10);
}

TEST(WindowTargetingTool, NoWindowIsNotFoundWithTheSignedPid) {
  struct Case {
    const char* arguments;
    const char* message;
    const char* structured;
  };
  const Case cases[] = {
      {R"({"pid":1234})", "No eligible top-level windows found for pid 1234.",
       R"({"code":"window_target_not_found","effect":"refused","pid":1234,"candidates":[]})"},
      {R"({"pid":-5})", "No eligible top-level windows found for pid -5.",
       R"({"code":"window_target_not_found","effect":"refused","pid":-5,"candidates":[]})"},
      {R"({"pid":4294967296})", "No eligible top-level windows found for pid 4294967296.",
       R"({"code":"window_target_not_found","effect":"refused","pid":4294967296,"candidates":[]})"},
      {R"({"scope":"desktop","x":10,"pid":7})", "No eligible top-level windows found for pid 7.",
       R"({"code":"window_target_not_found","effect":"refused","pid":7,"candidates":[]})"},
  };
  for (const Case& c : cases) {
    WindowTargetFixture fixture;
    const ToolResult result = fixture.call(Json::parse(c.arguments));
    EXPECT_EQ(fixture.inner->calls, 0) << c.arguments;
    EXPECT_EQ(fixture.lister->listings, 1) << c.arguments;
    EXPECT_EQ(result.is_error, true);
    EXPECT_EQ(window_target_text(result), c.message);
    EXPECT_EQ(compact(*result.structured_content), c.structured);
  }
  // The lister sees a negative pid as its two's complement.
  WindowTargetFixture fixture;
  fixture.call(Json::parse(R"({"pid":-5})"));
  EXPECT_EQ(fixture.lister->listed_pid, static_cast<std::uint64_t>(-5));
}

TEST(WindowTargetingTool, ArgumentsWithoutAResolvablePidAreHandedOnUnchanged) {
  const char* cases[] = {
      R"({"pid":1234,"window_id":"5678"})",
      R"({"pid":1234,"window_id":0})",
      R"({"pid":1234.0})",
      R"({"pid":1e3})",
      R"({"pid":"1234"})",
      R"({"pid":true})",
      R"({"pid":[1234]})",
      R"({"pid":{"value":1234}})",
      R"({"pid":9223372036854775808})",
      R"({"pid":18446744073709551616})",
      R"({"pid":null})",
      R"({"x":1})",
      R"({"scope":"desktop","x":10,"y":20})",
      R"({"element_token":"anything","pid":1234})",
      R"({"element_token":"anything","pid":"1234"})",
      R"([1,2])",
      R"(null)",
      R"("text")",
  };
  for (const char* text : cases) {
    WindowTargetFixture fixture;
    fixture.lister->candidates = {{10, "Main", true}};
    const Json arguments = Json::parse(text);
    const ToolResult result = fixture.call(arguments);
    ASSERT_TRUE(fixture.inner->received) << text;
    EXPECT_EQ(compact(*fixture.inner->received), compact(arguments)) << text;
    EXPECT_EQ(fixture.lister->listings, 0) << text;
    EXPECT_EQ(window_target_text(result), "inner ran");
  }
}

TEST(WindowTargetingTool, CurrentTokenAddsItsPidWithoutListing) {
  WindowTargetFixture fixture;
  fixture.lister->candidates = {{10, "Main", true}};
  fixture.call(Json::parse(R"({"element_token":"s0000002a:3","pid":null,"text":"hi"})"));
  ASSERT_TRUE(fixture.inner->received);
  EXPECT_EQ(compact(*fixture.inner->received), R"({"element_token":"s0000002a:3","pid":1234,"text":"hi"})");
  EXPECT_EQ(fixture.lister->listings, 0);
}

TEST(WindowTargetingTool, StaleOrUnattributableTokensAreRefused) {
  {
    WindowTargetFixture fixture;
    const ToolResult result = fixture.call(Json::parse(R"({"element_token":"s00000029:3"})"));
    EXPECT_EQ(fixture.inner->calls, 0);
    EXPECT_EQ(result.structured_content->at("refusal").at("code"), "stale_element_token");
    EXPECT_EQ(result.structured_content->at("pid"), 1234);
  }
  for (const char* text : {R"({"element_token":5})", R"({"element_token":"s0000ffff:1"})"}) {
    WindowTargetFixture fixture;
    const ToolResult result = fixture.call(Json::parse(text));
    EXPECT_EQ(fixture.inner->calls, 0);
    EXPECT_EQ(result.is_error, true);
    EXPECT_EQ(result.structured_content->at("refusal").at("code"), "stale_element_token");
    EXPECT_FALSE(result.structured_content->contains("pid")) << text;
  }
}

TEST(WindowTargetingTool, AFailedListingIsAResolutionFailureWithoutCandidates) {
  WindowTargetFixture fixture;
  fixture.lister->throws = true;
  const ToolResult result = fixture.call(Json::parse(R"({"pid":1234})"));
  EXPECT_EQ(fixture.inner->calls, 0);
  EXPECT_EQ(window_target_text(result), "Could not enumerate eligible windows for pid 1234: the listing task panicked: desktop gone");
  EXPECT_EQ(compact(*result.structured_content),
            R"({"code":"window_target_resolution_failed","effect":"refused","pid":1234})");
}

// Blocks inside the listing until released, so a call can be cancelled while
// it waits.
class BlockingWindowLister final : public TargetWindowLister {
 public:
  std::vector<WindowCandidate> list_target_windows(std::uint64_t) const override {
    entered.count_down();
    release.wait();
    finished = true;
    return {{1, "Main", true}};
  }
  mutable ::zor::testing_support::BoundedLatch entered{1};
  mutable ::zor::testing_support::BoundedLatch release{1};
  mutable std::atomic<bool> finished = false;
};

TEST(WindowTargetingTool, ACancelledListingRefusesAndTheWorkerRunsToItsEnd) {
  auto lister = std::make_shared<BlockingWindowLister>();
  auto inner_tool = std::make_unique<RecordingInnerTool>();
  RecordingInnerTool* inner = inner_tool.get();
  const WindowTargetingTool tool(std::move(inner_tool), lister, std::make_shared<ScriptedTokenResolver>());
  std::stop_source stop;
  std::jthread canceller([&] {
    lister->entered.wait();
    stop.request_stop();
  });
  CallContext context;
  context.stop = stop.get_token();
  const ToolResult result = tool.call(context, Json::parse(R"({"pid":9})"));
  EXPECT_EQ(inner->calls, 0);
  EXPECT_EQ(compact(*result.structured_content),
            R"({"code":"window_target_resolution_failed","effect":"refused","pid":9})");
  EXPECT_EQ(window_target_text(result), "Could not enumerate eligible windows for pid 9: the listing task was cancelled");
  lister->release.count_down();
  // The worker holds its own reference to the lister until it is done.
  while (lister.use_count() > 2) std::this_thread::yield();
  EXPECT_TRUE(lister->finished);
}

TEST(WindowTargetingTool, EverythingButCallIsTheInnerTools) {
  WindowTargetFixture fixture;
  EXPECT_EQ(&fixture.tool->definition(), &fixture.inner->definition());
  EXPECT_TRUE(fixture.tool->background_call_needs_no_lane(Json::parse(R"({"lane":1})")));
  EXPECT_FALSE(fixture.tool->background_call_needs_no_lane(Json::parse(R"({"pid":1})")));
  const auto identity = fixture.tool->protected_resource_identity(CallContext{}, "write", Json::object());
  ASSERT_TRUE(identity);
  EXPECT_FALSE(*identity);
  EXPECT_EQ(fixture.lister->listings, 0);
}

}  // namespace
}  // namespace zor::driver::core::targeting
