#pragma once

// The recording tools: `start_recording` turns trajectory recording on for a
// folder (optionally with a screen video), `stop_recording` turns it off and
// finalises the video, `get_recording_state` reports what the recorder does.
// All three hold one shared `TrajectoryRecorder` and answer its state object
// as their structured content:
//
//   {"recording", "enabled", "output_dir", "next_turn", "last_error",
//    "video_active", "last_video_path", "owner"}
//
// Each definition is built here once, on first use. `call` never throws:
// failures are error results with one text item and no structured content.
//
// Locking: `start_recording` holds the recorder's lock from its check of the
// owner session to the new recording's installation, across the finish of
// the recording it replaces (a video's finish takes up to 10 s), so turn
// writes and the other recording tools wait meanwhile. The session
// registry's lock is taken under it, for one look.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "driver/core/home/environment.h"
#include "driver/core/recording/recorder.h"
#include "driver/core/recording/video_backend.h"
#include "driver/core/tool/tool.h"

namespace zor::platform {
class Input;
}  // namespace zor::platform

namespace zor::driver::core::session {
class SessionRegistry;
}  // namespace zor::driver::core::session

namespace zor::driver::core::recording {

inline constexpr std::string_view kStartRecordingTool = "start_recording";
inline constexpr std::string_view kStopRecordingTool = "stop_recording";
inline constexpr std::string_view kGetRecordingStateTool = "get_recording_state";

inline constexpr std::size_t kMaxRedactValues = 64;
inline constexpr std::uint64_t kMinStateTimeoutMs = 100;
inline constexpr std::uint64_t kMaxStateTimeoutMs = 120000;
inline constexpr std::uint64_t kDefaultStateTimeoutMs = 1000;

inline constexpr std::string_view kNoVideoBackendText = "no video backend registered for this platform";
inline constexpr std::string_view kFfmpegInstallHint =
    "\n\nffmpeg was not found. Install it with your package manager (brew install ffmpeg, winget install "
    "Gyan.FFmpeg, or apt/dnf/pacman install ffmpeg), then restart recording.";

// What the recording tools stand on.
struct RecordingToolsEnv {
  std::shared_ptr<TrajectoryRecorder> recorder;
  // Answers whether a recording's owner session has ended; null: no session
  // counts as ended.
  session::SessionRegistry* sessions = nullptr;
  // Where "~/" expands from (HOME).
  const home::Environment* environment = &home::process_environment();
  // The pointer the cursor trace samples; null: recordings have no trace.
  platform::Input* input = nullptr;
  // The video backend of this platform, asked at each start (the process's
  // registered one by default); null: none is registered.
  std::function<std::shared_ptr<VideoBackend>()> video_backend = registered_video_backend;
  // Searches for ffmpeg now: its path, or none. Empty: it finds nothing.
  std::function<std::optional<std::string>()> find_ffmpeg;
};

// The start_recording arguments as read (steps 1 to 3).
struct StartRecordingRequest {
  std::string output_dir;
  bool record_video = false;
  std::optional<std::string> owner;
  bool include_accessibility_tree = true;
  std::uint64_t state_timeout_ms = kDefaultStateTimeoutMs;
  // Sorted as the recorder wants it (`sorted_redact_values`).
  std::vector<std::string> redact_values;
};

// Reads the arguments; the refusal's text when they do not read.
std::expected<StartRecordingRequest, std::string> read_start_recording_request(const Json& arguments);

// `state_timeout_ms` as the walk budget: a non-negative integer clamped to
// 100..120000, anything else 1000.
std::uint64_t state_timeout_from(const Json* value);

// "~/" at the start is replaced by HOME when that is set and valid UTF-8;
// any other text is the path as written.
std::filesystem::path resolve_home_relative(const home::Environment& environment, std::string_view text);

// The recorder state object.
Json recording_state_json(const RecordingStateSnapshot& snapshot);

const tool::ToolDefinition& start_recording_definition();
const tool::ToolDefinition& stop_recording_definition();
const tool::ToolDefinition& get_recording_state_definition();

class StartRecordingTool final : public tool::Tool {
 public:
  explicit StartRecordingTool(std::shared_ptr<const RecordingToolsEnv> env) : env_(std::move(env)) {}
  const tool::ToolDefinition& definition() const override { return start_recording_definition(); }
  tool::ToolResult call(const tool::CallContext& context, Json arguments) const override;

 private:
  std::shared_ptr<const RecordingToolsEnv> env_;
};

class StopRecordingTool final : public tool::Tool {
 public:
  explicit StopRecordingTool(std::shared_ptr<const RecordingToolsEnv> env) : env_(std::move(env)) {}
  const tool::ToolDefinition& definition() const override { return stop_recording_definition(); }
  tool::ToolResult call(const tool::CallContext& context, Json arguments) const override;

 private:
  std::shared_ptr<const RecordingToolsEnv> env_;
};

class GetRecordingStateTool final : public tool::Tool {
 public:
  explicit GetRecordingStateTool(std::shared_ptr<const RecordingToolsEnv> env) : env_(std::move(env)) {}
  const tool::ToolDefinition& definition() const override { return get_recording_state_definition(); }
  tool::ToolResult call(const tool::CallContext& context, Json arguments) const override;

 private:
  std::shared_ptr<const RecordingToolsEnv> env_;
};

// The session status's recording provider over `recorder`, held weakly:
// true while a recording owned by exactly the label is on, false once the
// recorder is gone.
std::function<bool(std::string_view label)> recording_provider_owned_by(
    const std::shared_ptr<const TrajectoryRecorder>& recorder);

}  // namespace zor::driver::core::recording
