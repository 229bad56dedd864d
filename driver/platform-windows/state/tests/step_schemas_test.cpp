// Every tool the Windows driver registers can have its arguments checked by
// a batch step: its augmented input schema compiles, and a call with no
// arguments gets an answer, never an unusable schema.

#include <gtest/gtest.h>

#include "common/clock.h"
#include "driver/core/recording/hook_cells.h"
#include "driver/core/session/registry.h"
#include "driver/core/steps/batch_request.h"
#include "driver/core/steps/step_parsing.h"
#include "driver/platform-windows/state/build.h"
#include "driver/platform-windows/state/registration_table.h"
#include "driver/core/window_state/defaults.h"
#include "driver/platform-windows/state/runtime_registry.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::state {
namespace {

TEST(StepSchemas, EveryRegisteredToolsAugmentedSchemaCompiles) {
  ManualClock clock{ManualClock::System(std::chrono::seconds(1'700'000'000))};
  core::session::SessionRegistry sessions{clock};
  core::recording::RecordingHookCells cells;
  auto desktop = platform::sim::SimDesktop::from_text(platform::sim::demo_fixture_text(), clock);
  ASSERT_TRUE(desktop.has_value()) << desktop.error();
  const ToolFactories factories = windows_tool_factories();
  DriverBuildInputs inputs;
  inputs.sessions = &sessions;
  inputs.recording_cells = &cells;
  inputs.clock = &clock;
  inputs.platform = desktop->get();
  inputs.store_window_state_defaults = [](const core::window_state::LoadedWindowStateDefaults&) {};
  inputs.factories = &factories;
  const auto runtime = build_windows_driver_state(nullptr, std::nullopt, inputs);
  ASSERT_NE(runtime, nullptr);
  const core::tool::ToolRegistry& registry = *runtime->tools;
  ASSERT_GT(registry.size(), 10u);
  for (const std::string& name : registry.names()) {
    const auto answer = core::steps::validate_tool_arguments(registry, name, Json::object());
    if (answer) EXPECT_FALSE(answer->starts_with("input schema is unusable")) << name << ": " << *answer;
  }

  // A batch against the real schemas: targets named by role and name, a
  // window inherited from the first step, the observation's defaults.
  auto batch = core::steps::parse_run_steps_request(runtime->tools, Json::parse(R"({"steps":[
      {"click":{"app":"notepad","role":"button","name":"Close"}},
      {"type_text":{"name":"Text Editor","text":"hi"}},
      {"press_key":{"key":"enter"}},
      {"get_window_state":{"query":"Save"}}]})"));
  ASSERT_TRUE(batch.has_value()) << batch.error().message;
  ASSERT_EQ(batch->steps.size(), 3u);
  EXPECT_EQ(batch->steps[1].action->arguments, Json::parse(R"({"text":"hi"})"));
  EXPECT_EQ(batch->observe, Json::parse(R"({"query":"Save","include_screenshot":false,"max_elements":250,"since":"latest"})"));
  auto refused = core::steps::parse_run_steps_request(
      runtime->tools, Json::parse(R"({"steps":[{"click":{"app":"notepad","x":"left"}}]})"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().step, 0u);
  EXPECT_TRUE(refused.error().message.starts_with("click: invalid arguments at /x: ")) << refused.error().message;
}

}  // namespace
}  // namespace zor::driver::platform_windows::state
