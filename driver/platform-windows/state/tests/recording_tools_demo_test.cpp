// The recording tools on the demo desktop, as the Windows build registers
// them: a recording started with start_recording over the build's recorder,
// a pixel click on the demo Notepad and a hotkey sent to it through the
// nested call pipeline, the stop; then replay_trajectory of that folder,
// which calls the same tools again in order, recorded into a second
// recording.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "driver/core/pipeline/nested_entry.h"
#include "driver/core/pipeline/tests/entry_fixture.h"
#include "driver/core/window_state/defaults.h"
#include "driver/platform-windows/state/build.h"
#include "driver/platform-windows/state/recording_hooks.h"
#include "driver/platform-windows/state/registration_table.h"
#include "driver/platform-windows/state/runtime_registry.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::state {
namespace recording_tools_demo {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string text_of(const contract::ToolResult& result) {
  if (result.content.empty()) return "";
  const auto* text = std::get_if<contract::TextContent>(&result.content.front());
  return text != nullptr ? text->text : "";
}

std::vector<std::string> turn_tools(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with("turn-")) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> tools;
  for (const auto& name : names) {
    auto action = parse_json(read_text(dir / name / "action.json"));
    tools.push_back(action ? (*action)["tool"].get<std::string>() : "?");
  }
  return tools;
}

class RecordingToolsDemo : public ::testing::Test, public core::pipeline::entry_testing::EntryFixture {
 protected:
  void SetUp() override {
    auto loaded = platform::sim::SimDesktop::from_text(platform::sim::demo_fixture_text(), clock);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    desktop = std::move(*loaded);
    DriverBuildInputs inputs;
    inputs.sessions = &sessions;
    inputs.recording_cells = &cells;
    inputs.recording_hooks = make_recording_hooks(*desktop);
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
    driver.recording = built->recorder.get();
    shared_driver = std::make_shared<core::pipeline::DriverContext>(driver);
    built->shared_cell->set(built->tools, shared_driver);
    calling.authority = authority;
    calling.authority_bound = true;
    calling.runtime_namespace = core::authz::runtime_id_hex(*authority);
    root = fs::temp_directory_path() / ("zor-recording-tools-demo-" + std::to_string(::getpid()));
    fs::remove_all(root);
  }
  void TearDown() override { fs::remove_all(root); }

  // The recording tools and the replay are called as the pipeline hands a
  // tool its call: the entry's file confirmation settles `output_dir` and
  // `dir` on the simulated desktop's volume (a Windows path), while
  // recordings are written to this host. The actions, and the replayed
  // ones, go through the nested entry.
  contract::ToolResult direct(const char* tool, Json arguments) {
    const core::tool::Tool* found = built->tools->lookup(tool);
    EXPECT_NE(found, nullptr) << tool;
    return found != nullptr ? found->call(calling, std::move(arguments)) : contract::ToolResult{};
  }

  contract::ToolResult call(const char* tool, Json arguments) {
    auto result = core::pipeline::bind_nested_action_to_session(*shared_driver, tool, std::move(arguments), &calling);
    EXPECT_TRUE(result.has_value());
    return result ? std::move(*result) : contract::ToolResult{};
  }

  core::recording::RecordingHookCells cells;
  const ToolFactories factories = windows_tool_factories();
  std::unique_ptr<RuntimeToolRegistry> built;
  std::shared_ptr<core::pipeline::DriverContext> shared_driver;
  core::tool::CallContext calling;
  fs::path root;
};

TEST_F(RecordingToolsDemo, RecordStopAndReplayThroughTheNestedPipeline) {
  const Json notepad = Json{{"pid", 5208}, {"window_id", 65596}};
  call("get_window_state", Json{{"pid", 5208}, {"window_id", 65596}, {"include_screenshot", true}});
  const fs::path first = root / "first";
  const auto started = direct("start_recording", Json{{"output_dir", first.string()}});
  ASSERT_FALSE(started.is_error.value_or(false)) << text_of(started);
  EXPECT_EQ(text_of(started), "✅ Recording started -> " + first.string());

  Json click = notepad;
  click["x"] = 400;
  click["y"] = 300;
  const auto clicked = call("click", click);
  ASSERT_FALSE(clicked.is_error.value_or(false)) << text_of(clicked);
  // In the foreground: a combination is never posted in the background.
  Json keys = notepad;
  keys["keys"] = Json::array({"ctrl", "a"});
  keys["delivery_mode"] = "foreground";
  const auto pressed = call("hotkey", keys);
  ASSERT_FALSE(pressed.is_error.value_or(false)) << text_of(pressed);

  const auto state = direct("get_recording_state", Json::object());
  EXPECT_EQ(text_of(state), "✅ recording: enabled output_dir=" + first.string() + " next_turn=3");
  const auto stopped = direct("stop_recording", Json::object());
  ASSERT_FALSE(stopped.is_error.value_or(false)) << text_of(stopped);
  EXPECT_EQ(text_of(stopped), "✅ Recording stopped.");

  // The folder: two turns (the read and the recording tools are not
  // recorded), session.json rewritten at the stop, the pointer trace.
  EXPECT_EQ(turn_tools(first), (std::vector<std::string>{"click", "hotkey"}));
  EXPECT_TRUE(fs::exists(first / "turn-00001" / "click.png"));
  auto session = parse_json(read_text(first / "session.json"));
  ASSERT_TRUE(session);
  EXPECT_EQ((*session)["schema_version"], 1);
  EXPECT_EQ(compact((*session)["video"]), R"({"present":false})");
  EXPECT_EQ((*session)["cursor"]["present"], true) << *session;
  EXPECT_GE((*session)["cursor"]["sample_count"].get<std::uint64_t>(), 1u);
  EXPECT_NE(read_text(first / "cursor.jsonl").find("\"t_ms\":"), std::string::npos);

  // A replay made while recording is recorded again, in the same order.
  const fs::path second = root / "second";
  ASSERT_FALSE(direct("start_recording", Json{{"output_dir", second.string()}}).is_error.value_or(false));
  const auto replayed = direct("replay_trajectory", Json{{"dir", first.string()}, {"delay_ms", 0}});
  ASSERT_FALSE(replayed.is_error.value_or(false)) << text_of(replayed);
  EXPECT_EQ(text_of(replayed).rfind("replay " + first.string() + ": attempted=2 succeeded=2 failed=0", 0), 0u)
      << text_of(replayed);
  const Json& turns = (*replayed.structured_content)["turns"];
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[0]["tool"], "click");
  EXPECT_EQ(turns[1]["tool"], "hotkey");
  ASSERT_FALSE(direct("stop_recording", Json::object()).is_error.value_or(false));
  EXPECT_EQ(turn_tools(second), (std::vector<std::string>{"click", "hotkey"}));
  auto replayed_click = parse_json(read_text(second / "turn-00001" / "action.json"));
  ASSERT_TRUE(replayed_click);
  EXPECT_EQ((*replayed_click)["arguments"]["x"], 400);
}

}  // namespace recording_tools_demo
}  // namespace zor::driver::platform_windows::state
