// Recorded calls on the demo desktop: the Windows build's tools and
// recording hooks, the nested call pipeline and the trajectory recorder
// writing to this host's files. A pixel click on the demo Notepad writes its
// whole turn; the folder is then checked from outside by a Python peer
// (JSON Schemas of action.json and evidence.json, every PNG decoded by PIL,
// the red marker at the click point).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "driver/core/pipeline/nested_entry.h"
#include "driver/core/pipeline/tests/entry_fixture.h"
#include "driver/core/recording/recorder.h"
#include "driver/core/window_state/defaults.h"
#include "driver/platform-windows/state/build.h"
#include "driver/platform-windows/state/recording_hooks.h"
#include "driver/platform-windows/state/registration_table.h"
#include "driver/platform-windows/state/runtime_registry.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::state {
namespace {

namespace fs = std::filesystem;
using core::recording::ActiveRecording;
using core::recording::TrajectoryRecorder;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class RecordingDemo : public ::testing::Test, public core::pipeline::entry_testing::EntryFixture {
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
    driver.recording = &recorder;
    calling.authority = authority;
    calling.authority_bound = true;
    calling.runtime_namespace = core::authz::runtime_id_hex(*authority);
    root = fs::temp_directory_path() / ("zor-recording-demo-" + std::to_string(::getpid()));
    fs::remove_all(root);
  }
  void TearDown() override { fs::remove_all(root); }

  void start(const fs::path& dir) {
    fs::create_directories(dir);
    auto locked = recorder.lock();
    (void)core::recording::finish_active_recording(locked.state(), core::recording::host_recorder_files());
    ActiveRecording active;
    active.output_dir = dir;
    active.started_at_unix_ms = core::recording::unix_ms_floored(clock.wall_now());
    TrajectoryRecorder::begin_recording(locked.state(), std::move(active));
  }

  contract::ToolResult call(const char* tool, Json arguments) {
    auto result = core::pipeline::bind_nested_action_to_session(driver, tool, std::move(arguments), &calling);
    EXPECT_TRUE(result.has_value());
    return result ? std::move(*result) : contract::ToolResult{};
  }

  core::recording::RecordingHookCells cells;
  core::recording::StateCaptureTable walks;
  TrajectoryRecorder recorder{core::recording::RecorderEnvironment{clock, cells, core::recording::host_recorder_files(), walks}};
  const ToolFactories factories = windows_tool_factories();
  std::unique_ptr<RuntimeToolRegistry> built;
  core::tool::CallContext calling;
  fs::path root;
};

TEST_F(RecordingDemo, APixelClickOnNotepadWritesItsWholeTurn) {
  // The agent's read of Notepad first: pixel clicks take their points from
  // the window's own screenshot.
  call("get_window_state", Json{{"pid", 5208}, {"window_id", 65596}, {"include_screenshot", true}});
  start(root / "first");
  const auto clicked = call("click", Json{{"pid", 5208}, {"window_id", 65596}, {"x", 400}, {"y", 300}});
  ASSERT_FALSE(clicked.is_error.value_or(false))
      << (clicked.content.empty() ? "" : std::get<contract::TextContent>(clicked.content[0]).text);

  const fs::path turn = root / "first" / "turn-00001";
  EXPECT_EQ(names_in(turn), (std::set<std::string>{"before.png", "after.png", "screenshot.png", "before_state.json",
                                                   "after_state.json", "app_state.json", "action.json", "click.png",
                                                   "evidence.json"}));
  auto action = parse_json(read_text(turn / "action.json"));
  ASSERT_TRUE(action);
  EXPECT_EQ((*action)["tool"], "click");
  EXPECT_TRUE(action->contains("action_truth")) << *action;
  EXPECT_EQ(compact((*action)["click_point"]), R"({"x":400.0,"y":300.0})");
  auto evidence = parse_json(read_text(turn / "evidence.json"));
  ASSERT_TRUE(evidence);
  // The walk's own facts follow each state's status.
  const std::string walked =
      R"({"status":"captured","truncated":false,"nodes_visited":13,"nodes_pending":0,"walk_elapsed_ms":0,"timeout_ms":1000})";
  EXPECT_EQ(compact(*evidence),
            R"({"schema":"zor-turn-evidence/v1",)"
            R"("before":{"state":)" + walked + R"(,"screenshot":{"status":"captured"}},)"
            R"("after":{"state":)" + walked + R"(,"screenshot":{"status":"captured"}},)"
            R"("click":{"status":"captured","source_image":"before.png"}})");
  auto state = parse_json(read_text(turn / "before_state.json"));
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["window_id"], 65596);
  EXPECT_NE((*state)["tree_markdown"].get<std::string>().find("Button \"Close\""), std::string::npos);

  // A read is not recorded; a second recording starts again at turn-00001.
  call("get_window_state", Json{{"pid", 5208}, {"window_id", 65596}, {"include_screenshot", false}});
  EXPECT_FALSE(fs::exists(root / "first" / "turn-00002"));
  start(root / "second");
  call("click", Json{{"pid", 5208}, {"window_id", 65596}, {"x", 10}, {"y", 500}});
  EXPECT_TRUE(fs::exists(root / "second" / "turn-00001" / "evidence.json"));
  EXPECT_EQ(recorder.recording_state_snapshot().next_turn, 2u);

  // The Python peer reads both folders.
  // Tests run from the source folder.
  const fs::path script = "driver/platform-windows/state/tests/data/check_recording_turns.py";
  for (const char* folder : {"first", "second"}) {
    // Debian's interpreter, where the packages of scripts/setup.sh are.
    const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + (root / folder).string() + "'";
    const int status = std::system(command.c_str());
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
      GTEST_SKIP() << "python3 with jsonschema and PIL is missing: run scripts/setup.sh";
    }
    EXPECT_EQ(status, 0) << command;
  }
}

}  // namespace
}  // namespace zor::driver::platform_windows::state
