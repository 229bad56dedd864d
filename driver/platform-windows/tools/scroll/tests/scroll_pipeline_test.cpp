// scroll on the call pipeline: the pipeline's normalisation (a `dy`, a
// `target`) reaches the tool, behind the window-target check as the build
// registers it; the pipeline words the answer as the action's summary.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

#include "driver/core/pipeline/pipeline.h"
#include "driver/core/pipeline/tests/entry_fixture.h"
#include "driver/platform-windows/tools/scroll/scroll_tool.h"
#include "driver/platform-windows/tools/window_target_check.h"

namespace zor::driver::platform_windows::tools::scroll {
namespace {

constexpr std::string_view kPipelineDesktop = R"({
  "self": {"pid": 4242},
  "processes": [{"pid": 100, "image": "C:\\Apps\\Reader.exe", "threads": [200]}],
  "windows": [
    {"id": "reader", "hwnd": "0xA10", "class": "Reader", "title": "Reader", "pid": 100, "thread": 200,
     "rect": [100, 100, 500, 400], "behaviour": "scroll", "scroll": {"vertical": {"max": 100, "page": 10}}}
  ]})";

class ScrollPipelineTest : public ::testing::Test, public core::pipeline::entry_testing::EntryFixture {
 protected:
  ScrollPipelineTest() {
    auto loaded = platform::sim::SimDesktop::from_text(kPipelineDesktop, clock);
    if (!loaded) std::abort();
    desktop = std::move(*loaded);
    driver.processes = &desktop->processes();
    driver.platform = desktop.get();
    auto state = std::make_shared<state::WindowsDriverState>();
    ScrollEnv env;
    env.platform = desktop.get();
    env.state = state;
    registry->register_shared(
        std::make_shared<WindowTargetCheckTool>(std::make_unique<ScrollTool>(std::move(env)), *desktop));
  }

  contract::ToolResult run(Json arguments) {
    core::pipeline::ToolCallRequest request;
    request.tool_name = "scroll";
    request.arguments = std::move(arguments);
    request.authority = core::pipeline::CallAuthority{authority, true};
    request.transport_label = "conn-1";
    auto outcome = core::pipeline::run_tool_call_pipeline(driver, std::move(request), core::tool::CallContext{});
    EXPECT_TRUE(outcome.has_value()) << "cancelled";
    return outcome ? std::move(*outcome) : contract::ToolResult{};
  }

  static std::string text(const contract::ToolResult& result) {
    const auto* item = result.content.empty() ? nullptr : std::get_if<contract::TextContent>(&result.content[0]);
    return item != nullptr ? item->text : "";
  }

  platform::sim::ScrollPosition position() const {
    return desktop->scroll_position(desktop->window("reader")).value_or(platform::sim::ScrollPosition{-1, -1});
  }
};

TEST_F(ScrollPipelineTest, ADeltaBecomesADirectionAndAnAmount) {
  const auto result = run(Json{{"pid", 100}, {"dy", 240}});
  EXPECT_EQ(text(result), "Sent, effect not verified: Scrolled pid 100 down via 2× SB_LINEDOWN message(s).");
  EXPECT_FALSE(result.is_error.value_or(false)) << compact(result.structured_content.value_or(Json()));
  EXPECT_EQ(position(), (platform::sim::ScrollPosition{2, 0}));
}

TEST_F(ScrollPipelineTest, ATargetBecomesThePidAndTheWindow) {
  const auto result = run(Json{{"target", {{"kind", "window"}, {"pid", 100}, {"window_id", 0xA10}}},
                               {"direction", "down"}, {"amount", 1}, {"by", "page"}});
  EXPECT_EQ(text(result), "Sent, effect not verified: Scrolled pid 100 down via 1× SB_PAGEDOWN message(s).");
  EXPECT_EQ(position(), (platform::sim::ScrollPosition{10, 0}));
  // A window of no process of that pid is refused before the tool runs.
  const auto refused = run(Json{{"pid", 101}, {"window_id", 0xA10}, {"direction", "down"}});
  EXPECT_TRUE(refused.is_error.value_or(false));
  EXPECT_EQ(position(), (platform::sim::ScrollPosition{10, 0}));
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools::scroll
