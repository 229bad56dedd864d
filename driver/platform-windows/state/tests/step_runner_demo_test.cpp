// Batch steps on the demo desktop through the program's own tools: the
// registry the Windows build makes, the nested call pipeline, the real
// window reads and the real click. A click by role and name acts on the
// demo Notepad and reports what it found; the next step, naming no window,
// finds the button of the dialog that click opened. A token of an older
// read is found again in a fresh one.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "driver/core/pipeline/nested_entry.h"
#include "driver/core/pipeline/tests/entry_fixture.h"
#include "driver/core/recording/hook_cells.h"
#include "driver/core/steps/step_parse.h"
#include "driver/core/steps/step_runner.h"
#include "driver/core/steps/stale_target.h"
#include "driver/core/window_state/read_store.h"
#include "driver/core/window_state/defaults.h"
#include "driver/platform-windows/state/build.h"
#include "driver/platform-windows/state/registration_table.h"
#include "driver/platform-windows/state/runtime_registry.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::state {
namespace {

using namespace std::chrono_literals;
namespace steps = core::steps;

class DemoSteps : public ::testing::Test, public core::pipeline::entry_testing::EntryFixture {
 protected:
  void SetUp() override {
    auto loaded = platform::sim::SimDesktop::from_text(platform::sim::demo_fixture_text(), clock);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    desktop = std::move(*loaded);
    DriverBuildInputs inputs;
    inputs.sessions = &sessions;
    inputs.recording_cells = &cells;
    inputs.clock = &clock;
    inputs.platform = desktop.get();
    inputs.store_window_state_defaults = [](const core::window_state::LoadedWindowStateDefaults&) {};
    inputs.factories = &factories;
    built = build_windows_driver_state(nullptr, std::nullopt, inputs);
    ASSERT_NE(built, nullptr);
    driver.tools = built->tools;
    driver.platform = desktop.get();
    driver.processes = &desktop->processes();
    driver.clock = &clock;
    driver.captures = built->capture_registry.get();
    calling.authority = authority;
    calling.authority_bound = true;
    calling.runtime_namespace = core::authz::runtime_id_hex(*authority);
    batch.deadline = clock.now() + 60s;
    batch.registry = built->tools;
    batch.driver = &driver;
    batch.calling = &calling;
  }

  std::expected<steps::StepOutcome, core::pipeline::Cancelled> run(const char* step, std::size_t index) {
    auto parsed = steps::parse_step(*built->tools, index, Json::parse(step), std::nullopt, index > 0);
    if (!parsed) {
      ADD_FAILURE() << step << ": " << parsed.error().message;
      return steps::StepOutcome{};
    }
    batch.step_index = index;
    return steps::run_step(*parsed, batch);
  }

  bool prompt_shown() { return desktop->windows().is_visible(desktop->window("save-prompt")); }

  core::recording::RecordingHookCells cells;
  const ToolFactories factories = windows_tool_factories();
  std::unique_ptr<RuntimeToolRegistry> built;
  core::tool::CallContext calling;
  steps::BatchContext batch;
};

TEST_F(DemoSteps, AClickByRoleAndNameActsAndTheNextStepFindsTheDialogItOpened) {
  ASSERT_FALSE(prompt_shown());
  auto close = run(R"({"click":{"app":"notepad","role":"button","name":"Close"}})", 0);
  ASSERT_TRUE(close.has_value());
  ASSERT_TRUE(close->ok) << close->line;
  const Json& target = close->report["target"];
  EXPECT_EQ(target["window"]["pid"], 5208);
  EXPECT_EQ(target["window"]["title"], "notes.txt - Notepad");
  EXPECT_EQ(target["element"], "[2] Button \"Close\"") << target;
  EXPECT_NE(close->line.find("; on "), std::string::npos) << close->line;
  // The click reached the Notepad: its save prompt is shown.
  EXPECT_TRUE(prompt_shown());

  // Step 2 names no window: it searches Notepad's windows again, the
  // prompt in front, and checks that the prompt went away.
  auto cancel = run(R"({"click":{"role":"button","name":"Cancel"},
                        "expect":{"name":"Cancel","gone":true}})", 1);
  ASSERT_TRUE(cancel.has_value());
  EXPECT_TRUE(cancel->ok) << cancel->line;
  EXPECT_EQ(cancel->report["target"]["window"]["title"], "Notepad") << cancel->report;
  EXPECT_FALSE(prompt_shown());
  ASSERT_TRUE(batch.current_window.has_value());
  EXPECT_EQ(batch.current_window->pid, 5208);
}

TEST_F(DemoSteps, AStaleTokenIsFoundAgainInTheFreshRead) {
  // The agent's read of Notepad (a recorded one), then a second read: the
  // first read's token for Close is stale now.
  const auto read = [&] {
    auto result = core::pipeline::bind_nested_action_to_session(
        driver, "get_window_state", Json{{"pid", 5208}, {"window_id", 65596}, {"include_screenshot", false}}, &calling);
    EXPECT_TRUE(result.has_value());
    return result ? result->structured_content.value_or(Json::object()) : Json::object();
  };
  const Json first = read();
  const std::string snapshot = first.value("snapshot_id", "");
  ASSERT_FALSE(snapshot.empty()) << first;
  ASSERT_NE(first.value("tree_markdown", "").find("- [2] Button \"Close\""), std::string::npos) << first;
  const std::string token = snapshot + ":2";
  ASSERT_NE(read().value("snapshot_id", ""), snapshot);

  ASSERT_FALSE(prompt_shown());
  auto step = run((R"({"click":{"element_token":")" + token + R"("}})").c_str(), 0);
  ASSERT_TRUE(step.has_value());
  EXPECT_TRUE(step->ok) << step->line;
  EXPECT_EQ(step->report.value("refound", ""),
            "element " + token + " went stale (the window changed); found the same Button \"Close\" again as [2] Button \"Close\"");
  EXPECT_TRUE(prompt_shown());
}

}  // namespace
}  // namespace zor::driver::platform_windows::state
