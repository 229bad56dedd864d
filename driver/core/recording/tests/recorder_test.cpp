#include "driver/core/recording/recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "driver/contract/outputs/action_record.h"
#include "driver/core/recording/internal/evidence.h"

namespace zor::driver::core::recording {
namespace {

using namespace std::chrono_literals;
using contract::outputs::ActionDeliveryMode;
using contract::outputs::ActionEffect;
using contract::outputs::ActionRecord;
using contract::outputs::ActionRecordEvidenceKind;
using contract::outputs::ActionTransport;
namespace fs = std::filesystem;

// The first bytes of a PNG of the given size: enough for the recorder's
// header test (the hooks here are fakes that never decode it).
std::vector<std::uint8_t> png_header(std::uint32_t width, std::uint32_t height, std::uint8_t tag) {
  std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (std::uint32_t value : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      png.push_back(static_cast<std::uint8_t>(value >> shift));
    }
  }
  png.push_back(tag);
  return png;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Json read_json(const fs::path& path) {
  auto parsed = parse_json(read_text(path));
  EXPECT_TRUE(parsed) << path;
  return parsed ? *parsed : Json();
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// This host's files, with one write made to fail on request.
class FaultyFiles final : public RecorderFiles {
 public:
  std::optional<std::string> create_directories(const fs::path& path) override {
    return host.create_directories(path);
  }
  std::optional<std::string> write_file(const fs::path& path, std::string_view bytes) override {
    if (!fail_name.empty() && path.filename() == fail_name) {
      return "injected failure writing " + path.filename().string();
    }
    return host.write_file(path, bytes);
  }
  std::optional<std::string> rename(const fs::path& from, const fs::path& to) override { return host.rename(from, to); }

  HostRecorderFiles host;
  std::string fail_name;
};

class ScriptedVideo final : public VideoRecording {
 public:
  explicit ScriptedVideo(std::expected<FinalizedVideo, std::string> answer) : answer_(std::move(answer)) {}
  std::expected<FinalizedVideo, std::string> finish() override { return answer_; }

 private:
  std::expected<FinalizedVideo, std::string> answer_;
};

class CountingSampler final : public CursorSampler {
 public:
  std::optional<std::uint64_t> stop() override { return 12; }
};

ActionRecord invoke_record(ActionEffect effect = ActionEffect::confirmed) {
  ActionRecord record;
  record.effect = effect;
  record.transport = ActionTransport::windows_uia_invoke;
  record.requested_delivery = ActionDeliveryMode::background;
  record.actual_delivery = ActionDeliveryMode::background;
  record.attempts = {{ActionTransport::windows_uia_invoke, ActionDeliveryMode::background, std::nullopt}};
  record.evidence = {{ActionRecordEvidenceKind::accessibility_readback, "invoked"}};
  return record;
}

class RecorderTest : public ::testing::Test {
 protected:
  RecorderTest() {
    dir = fs::temp_directory_path() / ("zor-recorder-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    clock.set_wall(std::chrono::system_clock::time_point(1700000000000ms));
    hooks.capture.install(std::make_shared<const RecordingCaptureHook>(
        [this](std::optional<std::uint64_t>, std::optional<std::uint64_t>)
            -> std::expected<std::vector<std::uint8_t>, std::string_view> {
          return png_header(100, 50, static_cast<std::uint8_t>(++captures));
        }));
    hooks.window_state.install(std::make_shared<const RecordingWindowStateHook>(
        [this](std::optional<std::uint64_t>, std::optional<std::uint64_t>, std::uint64_t) {
          return std::optional<std::string>(state_text);
        }));
    hooks.crosshair.install(std::make_shared<const RecordingCrosshairHook>(
        [this](const std::vector<std::uint8_t>& png, double x, double y) -> std::optional<std::vector<std::uint8_t>> {
          std::lock_guard lock(mutex);
          marker_calls.push_back({png.back(), x, y});
          std::vector<std::uint8_t> marked = png;
          marked.push_back('M');
          return marked;
        }));
  }
  ~RecorderTest() override { fs::remove_all(dir); }

  void start(std::optional<std::string> owner = std::nullopt, std::vector<std::string> redact = {},
             bool include_tree = true, std::unique_ptr<VideoRecording> video = nullptr) {
    auto locked = recorder.lock();
    (void)finish_active_recording(locked.state(), files);
    locked->include_accessibility_tree = include_tree;
    locked->state_timeout_ms = 1000;
    fs::create_directories(dir);
    ActiveRecording active;
    active.output_dir = dir;
    active.owner = std::move(owner);
    active.redact_values = std::make_shared<const std::vector<std::string>>(sorted_redact_values(std::move(redact)));
    active.started_at_unix_ms = 1700000000000 - 250;
    active.video = std::move(video);
    active.cursor_sampler = std::make_unique<CountingSampler>();
    TrajectoryRecorder::begin_recording(locked.state(), std::move(active));
  }

  struct Call {
    std::string tool = "click";
    Json arguments = Json::object();
    std::optional<std::string> label = std::string("work");
    std::optional<std::string> capture_status;
    bool capture_allowed = true;
    std::string summary = "Clicked";
    std::optional<ActionRecord> record;
    bool is_error = false;
    std::function<void(RecordedTurn&)> during;
  };

  // The two halves of one recorded call; the turn when it was recorded.
  std::shared_ptr<RecordedTurn> run(const Call& call) {
    const capture::TurnCaptureRequest request{
        .tool_name = call.tool,
        .recorded_arguments = call.arguments,
        .started_unix_ms = 1700000000000 - 100,
        .session_id = call.label ? std::optional<std::string_view>(*call.label) : std::nullopt,
        .transport_session_id = std::nullopt,
        .state_capture_allowed = call.capture_allowed,
        .capture_status = call.capture_status ? std::optional<std::string_view>(*call.capture_status) : std::nullopt,
    };
    auto handle = recorder.capture_turn_before_state(request);
    auto turn = std::dynamic_pointer_cast<RecordedTurn>(handle);
    if (!turn) {
      return nullptr;
    }
    if (call.during) {
      call.during(*turn);
    }
    recorder.write_recorded_turn(
        handle, RecordedTurnOutcome{call.summary, call.record ? &*call.record : nullptr, call.is_error});
    return turn;
  }

  Json evidence(const std::string& turn = "turn-00001") { return read_json(dir / turn / "evidence.json"); }
  Json action(const std::string& turn = "turn-00001") { return read_json(dir / turn / "action.json"); }

  struct Marker {
    std::uint8_t tag;
    double x;
    double y;
  };

  fs::path dir;
  ManualClock clock;
  RecordingHookCells hooks;
  FaultyFiles files;
  StateCaptureTable walks;
  TrajectoryRecorder recorder{RecorderEnvironment{clock, hooks, files, walks}};
  std::mutex mutex;
  // The capture hook runs outside the recorder's lock, on every calling thread.
  std::atomic<int> captures{0};
  std::string state_text = R"({"window_id":7,"tree_markdown":"- button Save","element_count":1})";
  std::vector<Marker> marker_calls;
};

TEST_F(RecorderTest, AClickWritesEveryFileOfItsTurn) {
  start();
  Call call;
  call.arguments = Json{{"pid", 42}, {"window_id", 7}, {"x", 30}, {"y", 20.5}, {"_session_id", "work"}};
  call.record = invoke_record();
  ASSERT_TRUE(run(call));
  EXPECT_EQ(names_in(dir / "turn-00001"),
            (std::set<std::string>{"before.png", "after.png", "screenshot.png", "before_state.json",
                                   "after_state.json", "app_state.json", "action.json", "click.png",
                                   "evidence.json"}));
  const Json document = action();
  std::vector<std::string> keys;
  for (const auto& [key, value] : document.items()) {
    keys.push_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"tool", "arguments", "result_summary", "result_error", "timestamp",
                                            "t_ms_from_session_start", "t_start_ms_from_session_start",
                                            "click_point", "action_truth"}));
  EXPECT_EQ(compact(document["arguments"]), R"({"pid":42,"window_id":7,"x":30,"y":20.5})");
  EXPECT_EQ(document["timestamp"], "2023-11-14T22:13:20.000Z");
  EXPECT_EQ(document["t_ms_from_session_start"], 250);
  EXPECT_EQ(document["t_start_ms_from_session_start"], 150);
  EXPECT_EQ(compact(document["click_point"]), R"({"x":30.0,"y":20.5})");
  EXPECT_EQ(compact(document["action_truth"]),
            R"({"effect":"confirmed","transport":"windows_uia_invoke","route":"accessibility",)"
            R"("requested_delivery":"background","actual_delivery":"background","delivered_count":null,)"
            R"("attempts":[{"transport":"windows_uia_invoke","delivery":"background","detail":null}],)"
            R"("fallbacks":[],"evidence":[{"kind":"accessibility_readback","detail":"invoked"}],)"
            R"("escalation":null,"detail":null,"refusal":null})");
  EXPECT_EQ(compact(evidence()),
            R"({"schema":"zor-turn-evidence/v1",)"
            R"("before":{"state":{"status":"captured"},"screenshot":{"status":"captured"}},)"
            R"("after":{"state":{"status":"captured"},"screenshot":{"status":"captured"}},)"
            R"("click":{"status":"captured","source_image":"before.png"}})");
  // The marker went on the before image at the click point.
  ASSERT_EQ(marker_calls.size(), 1u);
  EXPECT_EQ(marker_calls[0].tag, 1);
  EXPECT_EQ(marker_calls[0].x, 30);
  EXPECT_EQ(marker_calls[0].y, 20.5);
  EXPECT_EQ(read_text(dir / "turn-00001" / "before_state.json"), state_text);
  EXPECT_EQ(read_text(dir / "turn-00001" / "screenshot.png"), read_text(dir / "turn-00001" / "after.png"));
  // Pretty with two spaces, written through "action.tmp".
  EXPECT_TRUE(read_text(dir / "turn-00001" / "action.json").starts_with("{\n  \"tool\": \"click\",\n"));
  EXPECT_FALSE(fs::exists(dir / "turn-00001" / "action.tmp"));
  EXPECT_EQ(recorder.recording_state_snapshot().next_turn, 2u);

  // A new recording starts again at turn-00001.
  ASSERT_TRUE(run(call));
  start();
  fs::remove_all(dir / "turn-00001");
  ASSERT_TRUE(run(call));
  EXPECT_TRUE(fs::exists(dir / "turn-00001" / "evidence.json"));
  EXPECT_TRUE(fs::exists(dir / "turn-00002" / "evidence.json"));
}

TEST(RecorderFormats, TimestampsTurnFoldersAndTemporaryFiles) {
  EXPECT_EQ(recording_timestamp(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(recording_timestamp(1700000000123), "2023-11-14T22:13:20.123Z");
  EXPECT_EQ(recording_timestamp(253402300799999), "9999-12-31T23:59:59.999Z");
  EXPECT_EQ(recording_timestamp(253402300800000), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(unix_ms_floored(std::chrono::system_clock::time_point(-5000ms)), 0u);
  EXPECT_EQ(turn_folder_name(1), "turn-00001");
  EXPECT_EQ(turn_folder_name(99999), "turn-99999");
  EXPECT_EQ(turn_folder_name(100000), "turn-100000");
  EXPECT_EQ(temporary_json_path("/r/action.json"), fs::path("/r/action.tmp"));
  EXPECT_EQ(temporary_json_path("/r/session"), fs::path("/r/session.tmp"));
  EXPECT_EQ(sorted_redact_values({"ab", "abc", "ab", "ba", "x"}), (std::vector<std::string>{"abc", "ab", "ba", "x"}));
}

TEST_F(RecorderTest, TimesBeforeTheRecordingOr1970AreFloored) {
  start();
  clock.set_wall(std::chrono::system_clock::time_point(-86400000ms));
  Call call;
  call.tool = "press_key";
  call.arguments = Json{{"key", "a"}};
  ASSERT_TRUE(run(call));
  const Json document = action();
  EXPECT_EQ(document["timestamp"], "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(document["t_ms_from_session_start"], 0);
  EXPECT_EQ(document["t_start_ms_from_session_start"], 150);
}

TEST_F(RecorderTest, RedactionOfArgumentsSummariesAndStates) {
  start(std::nullopt, {"hunter2", "hunter"});
  state_text = R"({"tree_markdown":"- edit hunter2","element_count":1})";
  Call call;
  call.tool = "type_text";
  call.arguments = Json{{"pid", 42}, {"text", "my hunter2 here"}};
  call.summary = "typed hunter";
  ASSERT_TRUE(run(call));
  Json document = action();
  EXPECT_EQ(document["arguments"]["text"], "my [redacted] here");
  EXPECT_EQ(document["result_summary"], "typed [redacted]");
  EXPECT_EQ(document["redacted"], true);
  EXPECT_EQ(read_text(dir / "turn-00001" / "after_state.json"),
            "{\n  \"tree_markdown\": \"- edit [redacted]\",\n  \"element_count\": 1\n}");

  // Met only in the summary: replaced, without "redacted". An unchanged
  // state is kept byte for byte; a state that is not JSON is masked as text.
  state_text = "plain hunter2 text";
  call.arguments = Json{{"pid", 42}, {"text", "nothing secret"}};
  ASSERT_TRUE(run(call));
  document = action("turn-00002");
  EXPECT_EQ(document["result_summary"], "typed [redacted]");
  EXPECT_EQ(document.find("redacted"), document.end());
  EXPECT_EQ(read_text(dir / "turn-00002" / "before_state.json"), "plain [redacted] text");
  EXPECT_EQ(redact_state_text({"zzz"}, R"({"a":1})"), R"({"a":1})");
}

TEST_F(RecorderTest, ClickEvidenceCases) {
  struct Case {
    const char* name;
    Call call;
    std::string click;
    bool marker;
  };
  Call outside;
  outside.arguments = Json{{"pid", 42}, {"window_id", 7}, {"x", 100}, {"y", 10}};
  Call refused_dispatch;
  refused_dispatch.arguments = Json{{"pid", 42}, {"window_id", 7}, {"x", 10}, {"y", 10}};
  refused_dispatch.record = invoke_record(ActionEffect::refused);
  refused_dispatch.is_error = true;
  Call refused_resolution;
  refused_resolution.arguments = Json{{"pid", 42}, {"element_index", 3}};
  refused_resolution.is_error = true;
  Call semantic;
  semantic.arguments = Json{{"pid", 42}, {"window_id", 7}, {"element_token", "tok"}, {"button", "left"}};
  semantic.record = invoke_record();
  Call with_modifier = semantic;
  with_modifier.arguments["modifiers"] = Json::array({"ctrl"});
  Call typed;
  typed.tool = "type_text";
  typed.arguments = Json{{"pid", 42}, {"text", "a"}};
  const Case cases[] = {
      {"a point outside the image", outside,
       R"({"status":"unavailable","classification":"capture_failed","source_image":"before.png"})", false},
      {"refused before dispatch", refused_dispatch,
       R"({"status":"not_applicable","classification":"action_refused_before_dispatch","source_image":"before.png"})",
       false},
      {"refused before target resolution", refused_resolution,
       R"({"status":"not_applicable","classification":"action_refused_before_target_resolution","source_image":"before.png"})",
       false},
      {"an accessibility invoke of an element", semantic,
       R"({"status":"not_applicable","classification":"semantic_action_without_point","source_image":"before.png"})",
       false},
      {"the same with a modifier", with_modifier,
       R"({"status":"unavailable","classification":"capture_failed","source_image":"before.png"})", false},
      {"not a click", typed,
       R"({"status":"not_applicable","classification":"not_a_click_action","source_image":"before.png"})", false},
  };
  start();
  std::uint32_t number = 0;
  for (const Case& c : cases) {
    marker_calls.clear();
    ASSERT_TRUE(run(c.call)) << c.name;
    const std::string turn = turn_folder_name(++number);
    EXPECT_EQ(compact(evidence(turn)["click"]), c.click) << c.name;
    EXPECT_EQ(fs::exists(dir / turn / "click.png"), c.marker) << c.name;
    EXPECT_EQ(action(turn).contains("click_point"), c.call.tool == "click" && c.call.arguments.contains("x") &&
                                                        c.call.arguments["x"] == 10)
        << c.name;
    EXPECT_TRUE(marker_calls.empty()) << c.name;
  }
}

TEST_F(RecorderTest, TheClickToolsDepositWinsOverTheBeforeImage) {
  start();
  Call call;
  call.arguments = Json{{"pid", 42}, {"window_id", 7}, {"x", 5}, {"y", 5}};
  call.during = [](RecordedTurn& turn) {
    ASSERT_TRUE(turn.click_source());
    EXPECT_EQ(turn.click_source()->window_id(), 7u);
    std::lock_guard lock(turn.click_source()->mutex());
    turn.click_source()->store_image(PointerCaptureImage{png_header(40, 30, 99), 12, 13});
  };
  ASSERT_TRUE(run(call));
  ASSERT_EQ(marker_calls.size(), 1u);
  EXPECT_EQ(marker_calls[0].tag, 99);
  EXPECT_EQ(marker_calls[0].x, 12);
  EXPECT_EQ(compact(action()["click_point"]), R"({"x":12.0,"y":13.0})");
  EXPECT_EQ(action()["click_point_image"], "click_source.png");
  EXPECT_TRUE(fs::exists(dir / "turn-00001" / "click_source.png"));
  EXPECT_EQ(compact(evidence()["click"]), R"({"status":"captured","source_image":"click_source.png"})");
  EXPECT_EQ(compact(evidence()["click_source"]), R"({"status":"captured","source_image":"click_source.png"})");

  // A failed capture: its text, and the before image for the marker.
  call.during = [](RecordedTurn& turn) {
    std::lock_guard lock(turn.click_source()->mutex());
    turn.click_source()->store_error(ClickSourceSlot::kInvalidCapture);
  };
  ASSERT_TRUE(run(call));
  EXPECT_EQ(compact(evidence("turn-00002")["click_source"]),
            R"({"status":"unavailable","classification":"invalid_capture"})");
  EXPECT_EQ(evidence("turn-00002")["click"]["source_image"], "click_source.png");
  EXPECT_EQ(action("turn-00002")["click_point_image"], "click_source.png");
  EXPECT_FALSE(fs::exists(dir / "turn-00002" / "click_source.png"));

  // No slot for a click whose window is unknown, or for other tools.
  call.arguments = Json{{"pid", 42}, {"x", 5}, {"y", 5}};
  call.during = [](RecordedTurn& turn) { EXPECT_FALSE(turn.click_source()); };
  ASSERT_TRUE(run(call));
}

TEST_F(RecorderTest, StatesAndSkips) {
  // Without the accessibility tree: images, action and evidence only.
  start(std::nullopt, {}, false);
  Call call;
  call.tool = "press_key";
  call.arguments = Json{{"pid", 42}, {"key", "a"}};
  ASSERT_TRUE(run(call));
  EXPECT_EQ(names_in(dir / "turn-00001"),
            (std::set<std::string>{"before.png", "after.png", "screenshot.png", "action.json", "evidence.json"}));
  EXPECT_EQ(compact(evidence()["before"]["state"]),
            R"({"status":"not_applicable","classification":"state_capture_disabled"})");

  // A predicted refusal that did not happen.
  start();
  Call click;
  click.arguments = Json{{"pid", 42}, {"window_id", 7}, {"x", 5}, {"y", 5}, {"capture_id", "gone"}};
  click.capture_status = "capture_not_found";
  ASSERT_TRUE(run(click));
  EXPECT_EQ(compact(evidence()["before"]),
            R"({"state":{"status":"unavailable","classification":"skipped_predicted_refusal"},"screenshot":{"status":"captured"}})");
  EXPECT_FALSE(fs::exists(dir / "turn-00001" / "before_state.json"));
  EXPECT_TRUE(fs::exists(dir / "turn-00001" / "before.png"));
  // A predicted refusal that happened: both states skipped as refused.
  click.is_error = true;
  ASSERT_TRUE(run(click));
  EXPECT_EQ(compact(evidence("turn-00002")["after"]["state"]),
            R"({"status":"not_applicable","classification":"action_refused_before_dispatch"})");

  // No pid: the states are not required; capture not allowed: suppressed.
  Call no_pid;
  no_pid.tool = "press_key";
  no_pid.arguments = Json{{"key", "a"}};
  ASSERT_TRUE(run(no_pid));
  EXPECT_EQ(compact(evidence("turn-00003")["after"]),
            R"({"state":{"status":"not_applicable","classification":"no_target_pid"},"screenshot":{"status":"captured"}})");
  no_pid.arguments = Json{{"pid", 42}};
  no_pid.capture_allowed = false;
  ASSERT_TRUE(run(no_pid));
  EXPECT_EQ(compact(evidence("turn-00004")["before"]),
            R"({"state":{"status":"not_applicable","classification":"no_target_pid"},"screenshot":{"status":"unavailable","classification":"privacy_suppressed"}})");
}

TEST_F(RecorderTest, OwnersDroppedTurnsAndGaps) {
  start(std::string("work"));
  Call call;
  call.tool = "press_key";
  call.arguments = Json{{"pid", 42}, {"key", "a"}};
  call.label = "other";
  EXPECT_FALSE(run(call));
  call.label = std::nullopt;
  EXPECT_FALSE(run(call));
  call.label = "work";
  // Stopped between the halves: only the before files stay.
  call.during = [&](RecordedTurn&) { EXPECT_EQ(recorder.stop_active_recording(RecordingSelector::owned_by("work")), std::nullopt); };
  ASSERT_TRUE(run(call));
  EXPECT_EQ(names_in(dir / "turn-00001"), (std::set<std::string>{"before.png", "before_state.json"}));

  // A turn opened and never closed (its call was cancelled) keeps its
  // number and its before files: a gap.
  start(std::string("work"));
  call.during = {};
  ASSERT_TRUE(run(call));
  auto dropped = recorder.capture_turn_before_state(capture::TurnCaptureRequest{
      .tool_name = "press_key", .recorded_arguments = call.arguments, .session_id = "work"});
  ASSERT_TRUE(dropped);
  ASSERT_TRUE(run(call));
  EXPECT_TRUE(fs::exists(dir / "turn-00003" / "evidence.json"));
  EXPECT_EQ(names_in(dir / "turn-00002"), (std::set<std::string>{"before.png", "before_state.json"}));
  // Stops by another owner or an old id leave the recording on.
  const auto id = *recorder.recording_state_snapshot().recording_id;
  EXPECT_EQ(recorder.stop_active_recording(RecordingSelector::owned_by("other")), std::nullopt);
  EXPECT_EQ(recorder.stop_active_recording(RecordingSelector::with_id(id - 1)), std::nullopt);
  EXPECT_TRUE(recorder.recording_owned_by("work"));
  EXPECT_EQ(recorder.stop_active_recording(RecordingSelector::with_id(id)), std::nullopt);
  EXPECT_FALSE(recorder.recording_state_snapshot().enabled);
}

TEST_F(RecorderTest, AFailedActionWriteEndsTheTurnsWriting) {
  start();
  files.fail_name = "action.tmp";
  Call call;
  call.tool = "press_key";
  call.arguments = Json{{"pid", 42}, {"key", "a"}};
  ASSERT_TRUE(run(call));
  EXPECT_EQ(recorder.recording_state_snapshot().last_error,
            std::optional<std::string>("injected failure writing action.tmp"));
  EXPECT_EQ(names_in(dir / "turn-00001"), (std::set<std::string>{"before.png", "before_state.json"}));
}

TEST_F(RecorderTest, FinishingWritesTheSessionDocument) {
  // A video that does not finalise.
  start(std::nullopt, {}, true, std::make_unique<ScriptedVideo>(std::unexpected(std::string("encoder crashed"))));
  EXPECT_TRUE(recorder.recording_state_snapshot().video_active);
  EXPECT_EQ(recorder.stop_active_recording(RecordingSelector::any_recording()),
            std::optional<std::string>("video finalization failed: encoder crashed"));
  EXPECT_EQ(compact(read_json(dir / "session.json")),
            R"({"schema_version":1,"started_at_unix_ms":1699999999750,"started_at_monotonic_ms":1699999999750,)"
            R"("video":{"present":false,"error":"encoder crashed"},"cursor":{"present":true,"sample_count":12}})");
  const RecordingStateSnapshot idle = recorder.recording_state_snapshot();
  EXPECT_FALSE(idle.enabled);
  EXPECT_EQ(idle.last_error, std::optional<std::string>("encoder crashed"));
  EXPECT_EQ(idle.next_turn, 1u);

  // A finalised video that is empty, then one that is there.
  fs::create_directories(dir);
  const fs::path video = dir / "recording.mp4";
  { std::ofstream(video).flush(); }
  start(std::nullopt, {}, true, std::make_unique<ScriptedVideo>(FinalizedVideo{video, 1500, true}));
  EXPECT_EQ(recorder.stop_active_recording(RecordingSelector::any_recording()),
            std::optional<std::string>("video finalization failed: finalized video is empty at " + video.string()));
  { std::ofstream(video) << "mp4"; }
  start(std::nullopt, {}, true, std::make_unique<ScriptedVideo>(FinalizedVideo{video, 1500, true}));
  EXPECT_EQ(recorder.stop_active_recording(RecordingSelector::any_recording()), std::nullopt);
  EXPECT_EQ(compact(read_json(dir / "session.json")["video"]),
            R"({"present":true,"path":"recording.mp4","absolute_path":")" + video.string() +
                R"(","duration_ms":1500,"finalized":true})");
  const RecordingStateSnapshot done = recorder.recording_state_snapshot();
  EXPECT_EQ(done.last_error, std::nullopt);
  EXPECT_EQ(done.last_video_path, std::optional<std::string>(video.string()));
  start(std::nullopt, {}, true, std::make_unique<ScriptedVideo>(FinalizedVideo{dir / "missing.mp4", 1, false}));
  EXPECT_EQ(recorder.stop_active_recording(RecordingSelector::any_recording()),
            std::optional<std::string>("video finalization failed: video backend did not finalize " +
                                       (dir / "missing.mp4").string()));
}

TEST_F(RecorderTest, ConcurrentCallsGetTheirOwnTurns) {
  start();
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([this, i] {
      Call call;
      call.tool = "press_key";
      call.arguments = Json{{"pid", 100 + i}, {"key", std::to_string(i)}};
      EXPECT_TRUE(run(call));
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  std::set<std::string> keys;
  for (std::uint32_t n = 1; n <= 8; ++n) {
    const std::string turn = turn_folder_name(n);
    EXPECT_EQ(evidence(turn)["schema"], "zor-turn-evidence/v1");
    keys.insert(action(turn)["arguments"]["key"].get<std::string>());
  }
  EXPECT_EQ(keys.size(), 8u);
  EXPECT_FALSE(fs::exists(dir / "turn-00009"));
}

}  // namespace
}  // namespace zor::driver::core::recording

namespace zor::driver::core::recording {
namespace {

// Every file under `folder`, read whole.
std::vector<std::pair<fs::path, std::string>> every_file(const fs::path& folder) {
  std::vector<std::pair<fs::path, std::string>> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) out.emplace_back(entry.path(), read_text(entry.path()));
  }
  return out;
}

TEST_F(RecorderTest, WhileTheVaultShowsSomethingATurnKeepsNoPictureAndNoSecret) {
  constexpr std::string_view kSecret = "hunter2-secret";
  std::atomic<bool> shown{true};
  hooks.secret_guard.install(std::make_shared<const RecordingSecretGuard>(RecordingSecretGuard{
      .on_screen = [&shown] { return shown.load(); },
      .mask =
          [kSecret](std::string_view text) {
            std::string out(text);
            for (std::size_t at = out.find(kSecret); at != std::string::npos; at = out.find(kSecret, at)) {
              out.replace(at, kSecret.size(), "[vault]");
            }
            return out;
          },
  }));
  start();
  state_text = R"({"tree_markdown":"- edit hunter2-secret","element_count":1})";
  Call call;
  call.arguments = Json{{"pid", 42}, {"window_id", 7}, {"x", 5}, {"y", 5}, {"value", "hunter2-secret"}};
  call.summary = "clicked hunter2-secret";
  // No slot for the click tool to leave a picture in.
  call.during = [](RecordedTurn& turn) { EXPECT_FALSE(turn.click_source()); };
  const int captured_before = captures.load();
  ASSERT_TRUE(run(call));
  // Nothing was captured, nothing drawn, no picture written.
  EXPECT_EQ(captures.load(), captured_before);
  EXPECT_TRUE(marker_calls.empty());
  for (const char* picture : {"before.png", "after.png", "screenshot.png", "click.png", "click_source.png"}) {
    EXPECT_FALSE(fs::exists(dir / "turn-00001" / picture)) << picture;
  }
  EXPECT_EQ(action()["arguments"]["value"], "[vault]");
  EXPECT_EQ(action()["result_summary"], "clicked [vault]");
  EXPECT_EQ(action()["redacted"], true);

  // Held but not on the screen: the pictures come back, the texts are
  // still covered.
  const auto deposit = [](RecordedTurn& turn) {
    ASSERT_TRUE(turn.click_source());
    std::lock_guard lock(turn.click_source()->mutex());
    turn.click_source()->store_image(PointerCaptureImage{png_header(40, 30, 99), 12, 13});
  };
  shown = false;
  call.during = deposit;
  ASSERT_TRUE(run(call));
  EXPECT_TRUE(fs::exists(dir / "turn-00002" / "after.png"));
  EXPECT_TRUE(fs::exists(dir / "turn-00002" / "click_source.png"));
  EXPECT_EQ(read_text(dir / "turn-00002" / "after_state.json"),
            "{\n  \"tree_markdown\": \"- edit [vault]\",\n  \"element_count\": 1\n}");
  // Shown by the turn's end: no after picture, and the deposit is dropped.
  call.during = [&](RecordedTurn& turn) {
    deposit(turn);
    shown = true;
  };
  ASSERT_TRUE(run(call));
  EXPECT_FALSE(fs::exists(dir / "turn-00003" / "after.png"));
  EXPECT_FALSE(fs::exists(dir / "turn-00003" / "click_source.png"));
  // The before picture was taken while nothing was shown, so it stays.
  EXPECT_TRUE(fs::exists(dir / "turn-00003" / "before.png"));
  // Shown when it began, gone by its end: nothing either.
  call.during = [&shown](RecordedTurn& turn) {
    EXPECT_TRUE(turn.vault_on_screen);
    shown = false;
  };
  ASSERT_TRUE(run(call));
  EXPECT_FALSE(fs::exists(dir / "turn-00004" / "after.png"));

  // The secret's bytes are in no file of the recording.
  (void)finish_active_recording(recorder.lock().state(), files);
  std::size_t files_seen = 0;
  for (const auto& [path, bytes] : every_file(dir)) {
    ++files_seen;
    EXPECT_EQ(bytes.find(kSecret), std::string::npos) << path;
  }
  EXPECT_GE(files_seen, 7u);
}

}  // namespace
}  // namespace zor::driver::core::recording
