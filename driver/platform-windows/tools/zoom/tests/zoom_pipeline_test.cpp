// zoom on the call pipeline, between a window read and a click: the read
// records the session's snapshot of the window (at half size), the zoom
// leaves its context in it, and a `from_zoom` click lands where the zoomed
// pixel lies in the window. The pipeline's normalisation of `x, y, width,
// height` into corners reaches the tool.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

#include "driver/core/pipeline/pipeline.h"
#include "driver/core/pipeline/tests/entry_fixture.h"
#include "driver/core/snapshot/snapshot_store.h"
#include "driver/platform-windows/tools/click/click_tool.h"
#include "driver/platform-windows/tools/window_target_check.h"
#include "driver/platform-windows/tools/zoom/zoom_tool.h"

namespace zor::driver::platform_windows::tools::zoom {
namespace {

// A browser-class window, whose background clicks are posted at a screen
// point the answer names: its capture starts at (101, 101).
constexpr std::string_view kPipelineDesktop = R"({
  "self": {"pid": 4242},
  "monitors": [{"rect": [0, 0, 1920, 1080], "primary": true}],
  "processes": [{"pid": 120, "image": "C:\\Apps\\browser.exe", "threads": [220]}],
  "windows": [
    {"id": "browser", "hwnd": "0xB10", "class": "Chrome_WidgetWin_1", "title": "Browser", "pid": 120,
     "thread": 220, "behaviour": "button", "rect": [100, 100, 902, 702], "content": {"fill": "#C08040"}}
  ]})";
constexpr std::uint64_t kBrowser = 0xB10;

class ZoomPipelineTest : public ::testing::Test, public core::pipeline::entry_testing::EntryFixture {
 protected:
  ZoomPipelineTest() {
    auto loaded = platform::sim::SimDesktop::from_text(kPipelineDesktop, clock);
    if (!loaded) std::abort();
    desktop = std::move(*loaded);
    driver.processes = &desktop->processes();
    driver.platform = desktop.get();
    auto state = std::make_shared<state::WindowsDriverState>();
    state->snapshot_store = store;
    // The read stands in for get_window_state: it records the calling
    // session's snapshot of the window with a half-size screenshot.
    add_tool("get_window_state", [this](const core::tool::CallContext&, const Json& arguments) {
      const Json* session = arguments.contains("_session_id") ? &arguments.at("_session_id") : nullptr;
      std::optional<std::string> label;
      if (session != nullptr && session->is_string()) label = session->get<std::string>();
      store->record_window_snapshot(120, kBrowser, {}, label, core::snapshot::FrameInput{true, 0.5, 800, 600});
      return contract::tool_result_text("read");
    });
    ZoomEnv zoom_env;
    zoom_env.platform = desktop.get();
    zoom_env.state = state;
    registry->register_shared(std::make_shared<ZoomTool>(std::move(zoom_env)));
    click::ClickEnv click_env;
    click_env.platform = desktop.get();
    click_env.state = state;
    registry->register_shared(
        std::make_shared<WindowTargetCheckTool>(std::make_unique<click::ClickTool>(std::move(click_env)), *desktop));
  }

  contract::ToolResult run(std::string name, Json arguments) {
    core::pipeline::ToolCallRequest request;
    request.tool_name = std::move(name);
    request.arguments = std::move(arguments);
    request.authority = core::pipeline::CallAuthority{authority, true};
    request.transport_label = "conn-1";
    auto outcome = core::pipeline::run_tool_call_pipeline(driver, std::move(request), core::tool::CallContext{});
    EXPECT_TRUE(outcome.has_value()) << "cancelled";
    return outcome ? std::move(*outcome) : contract::ToolResult{};
  }

  static std::string text(const contract::ToolResult& result) {
    for (const auto& item : result.content) {
      if (const auto* text = std::get_if<contract::TextContent>(&item)) return text->text;
    }
    return {};
  }

  std::shared_ptr<core::snapshot::SnapshotStore> store = std::make_shared<core::snapshot::SnapshotStore>(
      "zoom-pipeline-test", sessions, [](std::string_view) {});
};

// Screenshot x 100 to 300 is window 200 to 600; padded, the crop spans 120
// to 680 and is shown 500 wide, so zoomed x 250 is window x 400 (screen
// 501) and zoomed y 100 is window y 60 + 112 = 172 (screen 273).
TEST_F(ZoomPipelineTest, AFromZoomClickLandsWhereTheZoomedPixelLies) {
  ASSERT_FALSE(run("get_window_state", Json{{"pid", 120}, {"window_id", kBrowser}}).is_error.value_or(false));
  // Given as origin and size, the region reaches the tool as corners.
  const auto zoomed = run("zoom", Json{{"pid", 120}, {"window_id", kBrowser}, {"x", "100"}, {"y", 50},
                                       {"width", 200}, {"height", 100}});
  ASSERT_FALSE(zoomed.is_error.value_or(false)) << text(zoomed);
  ASSERT_TRUE(zoomed.structured_content);
  EXPECT_EQ(compact(*zoomed.structured_content),
            R"({"width":500,"height":250,"format":"jpeg","mime_type":"image/jpeg"})");
  ASSERT_FALSE(zoomed.content.empty());
  EXPECT_TRUE(std::holds_alternative<contract::ImageContent>(zoomed.content.front()));

  const auto clicked =
      run("click", Json{{"pid", 120}, {"window_id", kBrowser}, {"x", 250}, {"y", 100}, {"from_zoom", true}});
  EXPECT_FALSE(clicked.is_error.value_or(false)) << text(clicked);
  EXPECT_NE(text(clicked).find("at (501,273)"), std::string::npos) << text(clicked);

  // A new read of the window replaces the snapshot: its zoom is gone.
  ASSERT_FALSE(run("get_window_state", Json{{"pid", 120}, {"window_id", kBrowser}}).is_error.value_or(false));
  const auto stale =
      run("click", Json{{"pid", 120}, {"window_id", kBrowser}, {"x", 250}, {"y", 100}, {"from_zoom", true}});
  EXPECT_TRUE(stale.is_error.value_or(false));
  ASSERT_TRUE(stale.structured_content) << text(stale);
  EXPECT_EQ(stale.structured_content->value("code", ""), "zoom_context_missing");
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools::zoom
