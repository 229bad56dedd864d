#include "driver/core/recording/recording_tools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/json.h"
#include "driver/core/recording/video_ffmpeg.h"
#include "driver/core/session/session_tools.h"
#include "platform/screen_feed.h"
#include "platform/sim/desktop.h"
#include "driver/core/tool/input_schema.h"
#include "driver/core/session/tests/session_tools_fixture.h"

namespace zor::driver::core::recording {
namespace recording_tools_testing {

namespace fs = std::filesystem;

constexpr std::string_view kFfmpegMissing =
    "ffmpeg not found on PATH. Install with: winget install Gyan.FFmpeg (Windows) or apt install ffmpeg (Linux).";

std::string text_of(const tool::ToolResult& result) {
  if (result.content.empty()) return "";
  const auto* text = std::get_if<contract::TextContent>(&result.content.front());
  return text != nullptr ? text->text : "";
}

bool is_error(const tool::ToolResult& result) { return result.is_error.value_or(false); }

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// This host's files; a folder whose name is `fail_dir` cannot be made.
class DirFaultFiles final : public RecorderFiles {
 public:
  std::optional<std::string> create_directories(const fs::path& path) override {
    if (!fail_dir.empty() && path.filename() == fail_dir) return "injected: cannot make " + path.string();
    return host.create_directories(path);
  }
  std::optional<std::string> write_file(const fs::path& path, std::string_view bytes) override {
    return host.write_file(path, bytes);
  }
  std::optional<std::string> rename(const fs::path& from, const fs::path& to) override { return host.rename(from, to); }

  HostRecorderFiles host;
  std::string fail_dir;
};

// What the fake backend saw, in order.
struct VideoLog {
  std::vector<std::string> events;
};

// A video that writes `bytes` to its file when it finishes (or fails with
// `failure`).
class FakeVideo final : public VideoRecording {
 public:
  FakeVideo(fs::path path, VideoLog& log, std::optional<std::string> failure)
      : path_(std::move(path)), log_(log), failure_(std::move(failure)) {}
  std::expected<FinalizedVideo, std::string> finish() override {
    log_.events.push_back("finish " + path_.string());
    if (failure_) return std::unexpected(*failure_);
    std::ofstream(path_, std::ios::binary) << "mp4 bytes";
    return FinalizedVideo{path_, 1234, true};
  }

 private:
  fs::path path_;
  VideoLog& log_;
  std::optional<std::string> failure_;
};

class FakeBackend final : public VideoBackend {
 public:
  explicit FakeBackend(VideoLog& log) : log_(log) {}
  std::expected<std::unique_ptr<VideoRecording>, std::string> start(const fs::path& output) override {
    log_.events.push_back("start " + output.string());
    if (start_failure) return std::unexpected(*start_failure);
    return std::make_unique<FakeVideo>(output, log_, finish_failure);
  }
  std::optional<std::string> start_failure;
  std::optional<std::string> finish_failure;

 private:
  VideoLog& log_;
};

class RecordingToolsTest : public session::tools_testing::SessionsFixture {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("zor-recording-tools-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    auto shared = std::make_shared<RecordingToolsEnv>();
    shared->recorder = recorder;
    shared->sessions = &registry;
    shared->environment = &environment;
    shared->video_backend = [this]() -> std::shared_ptr<VideoBackend> { return backend; };
    shared->find_ffmpeg = [this] { return ffmpeg; };
    env = shared;
  }
  void TearDown() override { fs::remove_all(root); }

  tool::ToolResult start_recording(Json arguments) {
    return StartRecordingTool(env).call(tool::CallContext{}, std::move(arguments));
  }
  tool::ToolResult stop_recording() { return StopRecordingTool(env).call(tool::CallContext{}, Json::object()); }
  tool::ToolResult recording_state() { return GetRecordingStateTool(env).call(tool::CallContext{}, Json::object()); }

  std::string dir(std::string_view name) const { return (root / name).string(); }

  StateCaptureTable walks;
  RecordingHookCells cells;
  DirFaultFiles files;
  std::shared_ptr<TrajectoryRecorder> recorder =
      std::make_shared<TrajectoryRecorder>(RecorderEnvironment{clock, cells, files, walks});
  home::MapEnvironment environment;
  VideoLog log;
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>(log);
  std::optional<std::string> ffmpeg;
  std::shared_ptr<const RecordingToolsEnv> env;
  fs::path root;
};

// ---- Definitions -------------------------------------------------------------------

TEST(RecordingToolDefinitions, SchemasAndHints) {
  const auto& start = start_recording_definition();
  EXPECT_EQ(start.name, "start_recording");
  std::vector<std::string> keys;
  for (const auto& [key, value] : start.input_schema["properties"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"output_dir", "record_video", "state_timeout_ms",
                                            "include_accessibility_tree", "redact_values", "session"}));
  EXPECT_EQ(start.input_schema["required"], Json::array({"output_dir"}));
  EXPECT_EQ(start.input_schema["additionalProperties"], false);
  EXPECT_EQ(compact(start.input_schema["properties"]["redact_values"]),
            R"({"type":"array","items":{"type":"string","minLength":1},"minItems":1,"maxItems":64,)"
            R"("description":"Secrets to replace with [redacted] in every text file of a turn; redacted turns )"
            R"(cannot be replayed."})");
  EXPECT_EQ(start.input_schema["properties"]["output_dir"]["description"],
            "Absolute or ~-rooted directory where turn folders and (when enabled) the video file are written.");
  EXPECT_EQ(start.input_schema["properties"]["session"], tool::session_label_property_schema());
  EXPECT_EQ(compact(stop_recording_definition().input_schema),
            R"({"type":"object","properties":{},"additionalProperties":false})");
  EXPECT_EQ(get_recording_state_definition().input_schema, stop_recording_definition().input_schema);

  struct Hints {
    const tool::ToolDefinition& definition;
    bool read_only, destructive, idempotent, open_world;
  };
  for (const Hints& row : {Hints{start, false, false, true, false}, Hints{stop_recording_definition(), false, false, true, false},
                           Hints{get_recording_state_definition(), true, false, true, false}}) {
    EXPECT_EQ(row.definition.annotations.read_only_hint, row.read_only) << row.definition.name;
    EXPECT_EQ(row.definition.annotations.destructive_hint, row.destructive) << row.definition.name;
    EXPECT_EQ(row.definition.annotations.idempotent_hint, row.idempotent) << row.definition.name;
    EXPECT_EQ(row.definition.annotations.open_world_hint, row.open_world) << row.definition.name;
  }
  // Built once.
  EXPECT_EQ(&start_recording_definition(), &start);
}

// ---- Arguments ---------------------------------------------------------------------

Json strings(std::size_t count, std::string_view prefix = "v") {
  Json values = Json::array();
  for (std::size_t i = 0; i < count; ++i) values.push_back(std::string(prefix) + std::to_string(i));
  return values;
}

TEST(StartRecordingArguments, RefusalsAsOneTable) {
  Json sixty_five_with_empty = strings(65);
  sixty_five_with_empty[3] = "";
  Json second_bad = Json::array({"ok", 3});
  struct Row {
    const char* name;
    Json arguments;
    std::string refusal;
  };
  const std::vector<Row> rows{
      {"no output_dir", Json::object(), "`output_dir` is required."},
      {"empty output_dir", Json{{"output_dir", ""}}, "`output_dir` is required."},
      {"number output_dir", Json{{"output_dir", 5}}, "`output_dir` is required."},
      {"arguments not an object", Json::array({"/tmp/x"}), "`output_dir` is required."},
      {"65 values, one empty", Json{{"output_dir", "/r"}, {"redact_values", sixty_five_with_empty}},
       "`redact_values` accepts at most 64 values."},
      {"first empty, second valid", Json{{"output_dir", "/r"}, {"redact_values", Json::array({"", "secret"})}},
       "`redact_values[0]` must be a non-empty string."},
      {"second not a string", Json{{"output_dir", "/r"}, {"redact_values", second_bad}},
       "`redact_values[1]` must be a non-empty string."},
      {"a text", Json{{"output_dir", "/r"}, {"redact_values", "x"}}, "`redact_values` must be an array of strings."},
      {"an object", Json{{"output_dir", "/r"}, {"redact_values", Json::object()}},
       "`redact_values` must be an array of strings."},
  };
  for (const Row& row : rows) {
    const auto read = read_start_recording_request(row.arguments);
    ASSERT_FALSE(read.has_value()) << row.name;
    EXPECT_EQ(read.error(), row.refusal) << row.name;
    // The tool answers the same text as an error with no structured content.
    auto shared = std::make_shared<RecordingToolsEnv>();
    const auto result = StartRecordingTool(shared).call(tool::CallContext{}, row.arguments);
    EXPECT_TRUE(is_error(result)) << row.name;
    EXPECT_EQ(text_of(result), row.refusal) << row.name;
    EXPECT_FALSE(result.structured_content.has_value()) << row.name;
  }
}

TEST(StartRecordingArguments, ValuesAsRead) {
  // 64 values is the limit; the list is sorted longest first, equal lengths
  // by bytes, repeats dropped.
  auto at_limit = read_start_recording_request(Json{{"output_dir", "/r"}, {"redact_values", strings(64)}});
  ASSERT_TRUE(at_limit.has_value());
  ASSERT_EQ(at_limit->redact_values.size(), 64u);
  EXPECT_EQ(at_limit->redact_values.front(), "v10");
  auto sorted = read_start_recording_request(
      Json{{"output_dir", "/r"}, {"redact_values", Json::array({"ab", "ab", "abc", "Zb", "b"})}});
  ASSERT_TRUE(sorted.has_value());
  EXPECT_EQ(sorted->redact_values, (std::vector<std::string>{"abc", "Zb", "ab", "b"}));
  for (const Json& none : {Json(nullptr), Json::array()}) {
    auto read = read_start_recording_request(Json{{"output_dir", "/r"}, {"redact_values", none}});
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->redact_values.empty());
  }

  struct Row {
    Json arguments;
    bool video;
    bool tree;
    std::uint64_t timeout;
  };
  const std::vector<Row> rows{
      {Json::object(), false, true, 1000},
      {Json{{"record_video", true}, {"state_timeout_ms", 50}}, true, true, 100},
      {Json{{"record_video", "true"}, {"state_timeout_ms", 500000}}, false, true, 120000},
      {Json{{"state_timeout_ms", 1500.5}}, false, true, 1000},
      {Json{{"state_timeout_ms", -5}}, false, true, 1000},
      {Json{{"state_timeout_ms", "2000"}}, false, true, 1000},
      {Json{{"state_timeout_ms", 100}}, false, true, 100},
      {Json{{"state_timeout_ms", 99}}, false, true, 100},
      {Json{{"state_timeout_ms", 120000}}, false, true, 120000},
      {Json{{"state_timeout_ms", 120001}}, false, true, 120000},
      {Json{{"state_timeout_ms", 18446744073709551615ULL}}, false, true, 120000},
      // Only the boolean false turns the walk off, and then the budget is
      // not read.
      {Json{{"include_accessibility_tree", false}, {"state_timeout_ms", 50}}, false, false, 1000},
      {Json{{"include_accessibility_tree", "false"}, {"state_timeout_ms", 50}}, false, true, 100},
      {Json{{"include_accessibility_tree", 0}}, false, true, 1000},
  };
  for (const Row& row : rows) {
    Json arguments = row.arguments;
    arguments["output_dir"] = "/r";
    const auto read = read_start_recording_request(arguments);
    ASSERT_TRUE(read.has_value()) << arguments;
    EXPECT_EQ(read->record_video, row.video) << arguments;
    EXPECT_EQ(read->include_accessibility_tree, row.tree) << arguments;
    EXPECT_EQ(read->state_timeout_ms, row.timeout) << arguments;
  }
}

TEST(StartRecordingArguments, HomeRule) {
  home::MapEnvironment unset;
  EXPECT_EQ(resolve_home_relative(unset, "~/rec"), fs::path("~/rec"));
  home::MapEnvironment home{{"HOME", "/home/ada"}};
  EXPECT_EQ(resolve_home_relative(home, "~/rec/a"), fs::path("/home/ada/rec/a"));
  // Only "~/" at the start.
  EXPECT_EQ(resolve_home_relative(home, "~rec"), fs::path("~rec"));
  EXPECT_EQ(resolve_home_relative(home, "~"), fs::path("~"));
  EXPECT_EQ(resolve_home_relative(home, "/x/~/rec"), fs::path("/x/~/rec"));
  home::MapEnvironment invalid{{"HOME", "/home/\xff"}};
  EXPECT_EQ(resolve_home_relative(invalid, "~/rec"), fs::path("~/rec"));
}

// ---- start, state, stop ------------------------------------------------------------

TEST_F(RecordingToolsTest, AStartWithoutVideoThenStateThenStop) {
  environment.set("HOME", root.string());
  const auto started = start_recording(Json{{"output_dir", "~/rec/deep"},
                                            {"_session_id", "work"},
                                            {"include_accessibility_tree", false},
                                            {"redact_values", Json::array({"pw", "pwd"})}});
  ASSERT_FALSE(is_error(started)) << text_of(started);
  EXPECT_FALSE(started.is_error.has_value());
  const std::string folder = dir("rec/deep");
  EXPECT_EQ(text_of(started), "✅ Recording started -> " + folder);
  EXPECT_EQ(compact(*started.structured_content),
            R"({"recording":true,"enabled":true,"output_dir":")" + folder +
                R"(","next_turn":1,"last_error":null,"video_active":false,"last_video_path":null,"owner":"work"})");
  EXPECT_TRUE(fs::is_directory(folder));
  auto session = parse_json(read_text(fs::path(folder) / "session.json"));
  ASSERT_TRUE(session);
  const std::uint64_t started_ms = 1'700'000'000'000ULL;
  EXPECT_EQ(compact(*session), R"({"schema_version":1,"started_at_unix_ms":)" + std::to_string(started_ms) +
                                   R"(,"started_at_monotonic_ms":)" + std::to_string(started_ms) +
                                   R"(,"video":{"present":false},"cursor":{"present":false,"sample_count":0}})");
  {
    auto locked = recorder->lock();
    EXPECT_FALSE(locked->include_accessibility_tree);
    EXPECT_EQ(locked->state_timeout_ms, 1000u);
    EXPECT_EQ(locked->recording_id, 1u);
    ASSERT_TRUE(locked->active.has_value());
    EXPECT_EQ(*locked->active->redact_values, (std::vector<std::string>{"pwd", "pw"}));
    EXPECT_EQ(locked->active->started_at_unix_ms, started_ms);
    locked->next_turn = 4;
  }

  const auto state = recording_state();
  EXPECT_EQ(text_of(state), "✅ recording: enabled output_dir=" + folder + " next_turn=4");
  EXPECT_EQ((*state.structured_content)["next_turn"], 4);

  const auto stopped = stop_recording();
  EXPECT_FALSE(stopped.is_error.has_value());
  EXPECT_EQ(text_of(stopped), "✅ Recording stopped.");
  EXPECT_EQ(compact(*stopped.structured_content),
            R"({"recording":false,"enabled":false,"output_dir":null,"next_turn":1,"last_error":null,)"
            R"("video_active":false,"last_video_path":null,"owner":null})");
  EXPECT_EQ(text_of(recording_state()), "✅ recording: disabled");
  // A stop with nothing recording is the same answer.
  EXPECT_EQ(text_of(stop_recording()), "✅ Recording stopped.");
}

TEST_F(RecordingToolsTest, ARefusedStartLeavesTheActiveRecordingAlone) {
  ASSERT_FALSE(is_error(start_recording(Json{{"output_dir", dir("first")}})));
  // The owner session ended.
  start("done");
  registry.finish_session_end("done", 0, true, std::nullopt, std::nullopt);
  ASSERT_TRUE(registry.session_is_ended("done"));
  const auto dead = start_recording(Json{{"output_dir", dir("second")}, {"_session_id", "done"}});
  EXPECT_TRUE(is_error(dead));
  EXPECT_EQ(text_of(dead),
            "Failed to start recording: session done has ended; refusing to start a recording owned by a dead session");
  EXPECT_FALSE(fs::exists(dir("second")));
  // An owner never started has not ended; here the folder cannot be made.
  files.fail_dir = "third";
  const auto unmade = start_recording(Json{{"output_dir", dir("third")}, {"_session_id", "never-started"}});
  EXPECT_TRUE(is_error(unmade));
  EXPECT_EQ(text_of(unmade), "Failed to start recording: injected: cannot make " + dir("third"));
  EXPECT_FALSE(unmade.structured_content.has_value());
  const auto snapshot = recorder->recording_state_snapshot();
  EXPECT_TRUE(snapshot.enabled);
  EXPECT_EQ(snapshot.output_dir, dir("first"));
  EXPECT_EQ(snapshot.recording_id, 1u);
}

// ---- Video -------------------------------------------------------------------------

TEST_F(RecordingToolsTest, VideoFailuresAreWarningsWithTheHintWhenNoFfmpegIsFound) {
  struct Row {
    const char* name;
    bool registered;
    std::optional<std::string> start_failure;
    std::optional<std::string> found_ffmpeg;
    std::string last_error;
    bool hint;
  };
  const std::vector<Row> rows{
      {"no ffmpeg", true, std::string(kFfmpegMissing), std::nullopt, std::string(kFfmpegMissing), true},
      {"no backend", false, std::nullopt, std::nullopt, "no video backend registered for this platform", true},
      {"ffmpeg there, the encoder failed", true, std::string("ffmpeg exited with status 1"), std::string("/usr/bin/ffmpeg"),
       "ffmpeg exited with status 1", false},
  };
  for (const Row& row : rows) {
    auto shared = std::make_shared<RecordingToolsEnv>(*env);
    auto failing = std::make_shared<FakeBackend>(log);
    failing->start_failure = row.start_failure;
    shared->video_backend = [&]() -> std::shared_ptr<VideoBackend> {
      return row.registered ? failing : nullptr;
    };
    shared->find_ffmpeg = [&] { return row.found_ffmpeg; };
    const std::string folder = dir(row.name);
    const auto started = StartRecordingTool(shared).call(tool::CallContext{}, Json{{"output_dir", folder}, {"record_video", true}});
    EXPECT_FALSE(started.is_error.has_value()) << row.name;
    std::string expected = "✅ Recording started -> " + folder +
                           "\n\n⚠️ Video capture failed (per-turn JSON+screenshot still running):\n" + row.last_error;
    if (row.hint) expected += kFfmpegInstallHint;
    EXPECT_EQ(text_of(started), expected) << row.name;
    EXPECT_EQ((*started.structured_content)["video_active"], false) << row.name;
    EXPECT_EQ((*started.structured_content)["last_error"], row.last_error) << row.name;
    auto session = parse_json(read_text(fs::path(folder) / "session.json"));
    ASSERT_TRUE(session) << row.name;
    EXPECT_EQ(compact((*session)["video"]), compact(Json{{"present", false}, {"error", row.last_error}})) << row.name;
  }
  // A start without a video failure clears the last error.
  const auto clean = start_recording(Json{{"output_dir", dir("clean")}});
  EXPECT_EQ((*clean.structured_content)["last_error"], nullptr);
  EXPECT_EQ(text_of(clean), "✅ Recording started -> " + dir("clean"));
}

TEST_F(RecordingToolsTest, AVideoIsStartedFinalisedAndReplacedInOrder) {
  const std::string first = dir("one");
  const auto started = start_recording(Json{{"output_dir", first}, {"record_video", true}});
  EXPECT_EQ(text_of(started), "✅ Recording started -> " + first + " (video → recording.mp4)");
  EXPECT_EQ((*started.structured_content)["video_active"], true);
  auto session = parse_json(read_text(fs::path(first) / "session.json"));
  ASSERT_TRUE(session);
  EXPECT_EQ(compact((*session)["video"]), R"({"present":true,"path":"recording.mp4"})");
  recorder->lock()->next_turn = 9;

  // Starting again finishes the first video before the second starts, and
  // turns restart at 1.
  const std::string second = dir("two");
  ASSERT_FALSE(is_error(start_recording(Json{{"output_dir", second}, {"record_video", true}})));
  const std::string first_video = (fs::path(first) / "recording.mp4").string();
  const std::string second_video = (fs::path(second) / "recording.mp4").string();
  EXPECT_EQ(log.events, (std::vector<std::string>{"start " + first_video, "finish " + first_video,
                                                  "start " + second_video}));
  EXPECT_EQ(text_of(recording_state()), "✅ recording: enabled output_dir=" + second + " next_turn=1");
  session = parse_json(read_text(fs::path(first) / "session.json"));
  ASSERT_TRUE(session);
  EXPECT_EQ(compact((*session)["video"]),
            R"({"present":true,"path":"recording.mp4","absolute_path":")" + first_video +
                R"(","duration_ms":1234,"finalized":true})");

  // The stop names the finalised video; while recording it is null.
  EXPECT_EQ((*recording_state().structured_content)["last_video_path"], nullptr);
  const auto stopped = stop_recording();
  EXPECT_EQ(text_of(stopped), "✅ Recording stopped. (video → " + second_video + ")");
  EXPECT_EQ((*stopped.structured_content)["last_video_path"], second_video);
  // A later stop with nothing recording still names it.
  EXPECT_EQ(text_of(stop_recording()), "✅ Recording stopped. (video → " + second_video + ")");
}

TEST_F(RecordingToolsTest, AFailedFinishFailsTheStopAndStillStops) {
  backend->finish_failure = "ffmpeg shutdown timed out after 10000 ms";
  ASSERT_FALSE(is_error(start_recording(Json{{"output_dir", dir("v")}, {"record_video", true}})));
  const auto stopped = stop_recording();
  EXPECT_TRUE(is_error(stopped));
  EXPECT_EQ(text_of(stopped), "Failed to stop recording: video finalization failed: ffmpeg shutdown timed out after 10000 ms");
  EXPECT_FALSE(stopped.structured_content.has_value());
  const auto state = recording_state();
  EXPECT_EQ(text_of(state), "✅ recording: disabled");
  EXPECT_EQ((*state.structured_content)["last_error"], "ffmpeg shutdown timed out after 10000 ms");
  // The failed finish of a replaced recording is silent.
  ASSERT_FALSE(is_error(start_recording(Json{{"output_dir", dir("w")}, {"record_video", true}})));
  const auto replaced = start_recording(Json{{"output_dir", dir("x")}});
  EXPECT_FALSE(is_error(replaced));
  EXPECT_EQ((*replaced.structured_content)["last_error"], nullptr);
}

// ---- The session status's provider -------------------------------------------------

TEST_F(RecordingToolsTest, TheOwnersSessionReportsTheRecording) {
  registry.register_recording_activity_provider(recording_provider_owned_by(recorder));
  start("work");
  start("other");
  session::GetSessionTool get{registry};
  const auto active = [&](const char* label) {
    const auto read = get.call(tool::CallContext{},
                               session::tools_testing::internal(Json{{"session", label}}, std::nullopt, "conn-1"));
    EXPECT_FALSE(is_error(read)) << text_of(read);
    return read.structured_content ? (*read.structured_content)["recording_active"].get<bool>() : false;
  };
  EXPECT_FALSE(active("work"));
  ASSERT_FALSE(is_error(start_recording(Json{{"output_dir", dir("r")}, {"_session_id", "work"}})));
  EXPECT_TRUE(active("work"));
  EXPECT_FALSE(active("other"));
  ASSERT_FALSE(is_error(stop_recording()));
  EXPECT_FALSE(active("work"));

  // The provider holds the recorder weakly.
  auto gone = std::make_shared<TrajectoryRecorder>(RecorderEnvironment{clock, cells, files, walks});
  auto provider = recording_provider_owned_by(gone);
  {
    auto locked = gone->lock();
    ActiveRecording owned;
    owned.owner = "work";
    TrajectoryRecorder::begin_recording(locked.state(), std::move(owned));
  }
  EXPECT_TRUE(provider("work"));
  EXPECT_FALSE(provider("wor"));
  gone.reset();
  EXPECT_FALSE(provider("work"));
}

// Debian's ffmpeg filming a simulated desktop: the started text, the first
// video finalised when a second recording replaces it, the stop naming the
// second; ffprobe reads both files.
std::string probe_format(const fs::path& video) {
  const std::string command = "/usr/bin/ffprobe -v error -show_format -of json '" + video.string() + "' 2>&1";
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  char buffer[4096];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
  if (::pclose(pipe) != 0) return "ffprobe failed: " + out;
  const auto info = parse_json(out);
  if (!info || !info->contains("format")) return "ffprobe said: " + out;
  return (*info)["format"].value("format_name", "");
}

TEST_F(RecordingToolsTest, DebiansFfmpegFilmsTheDesktopAndFinalisesEachVideo) {
  if (!fs::exists("/usr/bin/ffmpeg") || !fs::exists("/usr/bin/ffprobe")) {
    GTEST_SKIP() << "ffmpeg or ffprobe missing (scripts/setup.sh installs them)";
  }
  auto desktop = platform::sim::SimDesktop::from_text(R"({"monitors": [{"rect": [0, 0, 640, 400], "primary": true}]})");
  ASSERT_TRUE(desktop) << desktop.error();
  SystemClock system;
  FfmpegVideoEnv video;
  video.clock = &system;
  video.feed = platform::screen_feed_of(**desktop);
  ASSERT_NE(video.feed, nullptr);
  auto ffmpeg_backend = std::make_shared<FfmpegVideoBackend>(video);
  auto real = std::make_shared<RecordingToolsEnv>(*env);
  real->video_backend = [ffmpeg_backend]() -> std::shared_ptr<VideoBackend> { return ffmpeg_backend; };
  env = real;

  const std::string first = dir("film-one");
  const auto started = start_recording(Json{{"output_dir", first}, {"record_video", true}});
  ASSERT_EQ(text_of(started), "✅ Recording started -> " + first + " (video → recording.mp4)");
  EXPECT_EQ((*started.structured_content)["video_active"], true);
  const std::string second = dir("film-two");
  ASSERT_EQ(text_of(start_recording(Json{{"output_dir", second}, {"record_video", true}})),
            "✅ Recording started -> " + second + " (video → recording.mp4)");
  const fs::path first_video = fs::path(first) / "recording.mp4";
  EXPECT_EQ(probe_format(first_video), "mov,mp4,m4a,3gp,3g2,mj2");
  EXPECT_EQ(text_of(recording_state()), "✅ recording: enabled output_dir=" + second + " next_turn=1");

  const fs::path second_video = fs::path(second) / "recording.mp4";
  const auto stopped = stop_recording();
  EXPECT_EQ(text_of(stopped), "✅ Recording stopped. (video → " + second_video.string() + ")");
  EXPECT_EQ(probe_format(second_video), "mov,mp4,m4a,3gp,3g2,mj2");
  const auto session = parse_json(read_text(fs::path(second) / "session.json"));
  ASSERT_TRUE(session);
  EXPECT_EQ((*session)["video"]["finalized"], true);
}

}  // namespace recording_tools_testing
}  // namespace zor::driver::core::recording
