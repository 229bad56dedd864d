#include "driver/core/recording/recording_tools.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "driver/contract/tool_result.h"
#include "driver/core/recording/internal/cursor_sampler.h"
#include "driver/core/session/registry.h"
#include "lib/unicode/unicode.h"
#include "driver/core/tool/input_schema.h"

namespace zor::driver::core::recording {

// Named rather than anonymous: the library is built as one unit.
namespace recording_tools_detail {

constexpr std::string_view kStartDescription =
    "Starts trajectory recording for the calling session. While it is on, every action-tool call (click, "
    "right_click, scroll, type_text, press_key, hotkey, set_value) writes one turn folder under `output_dir`, "
    "named turn-00001/, turn-00002/, ... (numbering restarts at 1 on every start_recording). A turn folder "
    "holds before_state.json and after_state.json (the target window's accessibility state around the "
    "action), before.png and after.png, evidence.json (which expected artifact could not be captured and "
    "why), app_state.json and screenshot.png (the state and image after the action), action.json (the tool, "
    "its arguments, the result summary and how the action was really delivered) and, for clicks, click.png "
    "(the source image with a red marker at the click point). The state walk is bounded by "
    "`state_timeout_ms` (default 1000); a truncated walk says so in evidence.json (truncated, "
    "truncation_reason, nodes_visited), a walk that runs out of time is classified state_capture_timeout, and "
    "a call refused before it ran is classified not_applicable / action_refused_before_dispatch. "
    "`include_accessibility_tree` false records images and action.json only. `redact_values` (up to 64 "
    "non-empty strings) are replaced by [redacted] in every text file of a turn; such turns are marked "
    "redacted and cannot be replayed. session.json in `output_dir` describes the recording (start time, "
    "video, cursor trace in cursor.jsonl). Video is off by default; with `record_video` true the screen is "
    "written to <output_dir>/recording.mp4 (H.264, 30 fps). On Windows video needs ffmpeg on the PATH; "
    "on macOS and Linux the platform's own video back-end is used where one exists. When the encoder "
    "cannot start, the per-turn capture keeps running and the diagnostic is in `last_error`. The recording "
    "state lasts for the life of the driver; starting again replaces the active recording (its video is "
    "finalised first). Call stop_recording to finalise the mp4.";
constexpr std::string_view kStopDescription =
    "Stops trajectory recording and finalises the mp4 when video was on, so the file is playable. A stop "
    "when nothing records is a no-op. The response carries `last_video_path`. The stop is unconditional: "
    "it stops the recording whichever session started it.";
constexpr std::string_view kStateDescription =
    "Reports whether trajectory recording is enabled, the output folder and the 1-based number of the next "
    "turn folder, which grows with every recorded action-tool call and restarts at 1 on every "
    "start_recording. Read-only.";

constexpr std::string_view kOutputDirText =
    "Absolute or ~-rooted directory where turn folders and (when enabled) the video file are written.";
constexpr std::string_view kRecordVideoText =
    "Also record the screen to <output_dir>/recording.mp4 (H.264, 30 fps). Default false.";
constexpr std::string_view kStateTimeoutText =
    "Budget of each before/after accessibility walk in milliseconds. Default 1000.";
constexpr std::string_view kIncludeTreeText =
    "Walk the target window's accessibility state before and after each action. Default true.";
constexpr std::string_view kRedactValuesText =
    "Secrets to replace with [redacted] in every text file of a turn; redacted turns cannot be replayed.";

constexpr std::string_view kOutputDirRequired = "`output_dir` is required.";
constexpr std::string_view kRedactNotArray = "`redact_values` must be an array of strings.";
constexpr std::string_view kStartFailed = "Failed to start recording: ";
constexpr std::string_view kStopFailed = "Failed to stop recording: ";

Json typed(std::string_view type, std::string_view description) {
  Json schema = Json::object();
  schema["type"] = type;
  if (!description.empty()) schema["description"] = description;
  return schema;
}

Json closed_empty_schema() {
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = Json::object();
  schema["additionalProperties"] = false;
  return schema;
}

Json start_input_schema() {
  Json timeout = Json::object();
  timeout["type"] = "integer";
  timeout["minimum"] = kMinStateTimeoutMs;
  timeout["maximum"] = kMaxStateTimeoutMs;
  timeout["default"] = kDefaultStateTimeoutMs;
  timeout["description"] = kStateTimeoutText;

  Json tree = Json::object();
  tree["type"] = "boolean";
  tree["default"] = true;
  tree["description"] = kIncludeTreeText;

  Json item = Json::object();
  item["type"] = "string";
  item["minLength"] = 1;
  Json redact = Json::object();
  redact["type"] = "array";
  redact["items"] = std::move(item);
  redact["minItems"] = 1;
  redact["maxItems"] = kMaxRedactValues;
  redact["description"] = kRedactValuesText;

  Json properties = Json::object();
  properties["output_dir"] = typed("string", kOutputDirText);
  properties["record_video"] = typed("boolean", kRecordVideoText);
  properties["state_timeout_ms"] = std::move(timeout);
  properties["include_accessibility_tree"] = std::move(tree);
  properties["redact_values"] = std::move(redact);
  properties["session"] = tool::session_label_property_schema();

  Json schema = Json::object();
  schema["type"] = "object";
  schema["required"] = Json::array({"output_dir"});
  schema["properties"] = std::move(properties);
  schema["additionalProperties"] = false;
  return schema;
}

tool::ToolDefinition definition_of(std::string_view name, std::string_view description, Json schema,
                                   tool::ToolAnnotations annotations) {
  tool::ToolDefinition definition;
  definition.name = std::string(name);
  definition.description = std::string(description);
  definition.input_schema = std::move(schema);
  definition.annotations = annotations;
  return definition;
}

Json nullable(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

tool::ToolResult state_result(std::string text, const RecordingStateSnapshot& snapshot) {
  return contract::tool_result_set_structured(contract::tool_result_text(std::move(text)),
                                              recording_state_json(snapshot));
}

}  // namespace recording_tools_detail

std::uint64_t state_timeout_from(const Json* value) {
  if (value == nullptr || !value->is_number_integer()) {
    return kDefaultStateTimeoutMs;
  }
  std::uint64_t ms = 0;
  if (value->is_number_unsigned()) {
    ms = value->get<std::uint64_t>();
  } else {
    const auto signed_ms = value->get<std::int64_t>();
    if (signed_ms < 0) return kDefaultStateTimeoutMs;
    ms = static_cast<std::uint64_t>(signed_ms);
  }
  return std::clamp(ms, kMinStateTimeoutMs, kMaxStateTimeoutMs);
}

std::filesystem::path resolve_home_relative(const home::Environment& environment, std::string_view text) {
  if (text.starts_with("~/")) {
    if (const auto home = environment.get("HOME"); home && unicode::is_valid_utf8(*home)) {
      return std::filesystem::path(*home) / std::filesystem::path(std::string(text.substr(2)));
    }
  }
  return std::filesystem::path(std::string(text));
}

std::expected<StartRecordingRequest, std::string> read_start_recording_request(const Json& arguments) {
  using namespace recording_tools_detail;
  StartRecordingRequest request;
  // 1.
  const Json* output = find_member(arguments, "output_dir");
  if (output == nullptr || !output->is_string() || output->get_ref<const std::string&>().empty()) {
    return std::unexpected(std::string(kOutputDirRequired));
  }
  request.output_dir = output->get<std::string>();
  // 2.
  const Json* video = find_member(arguments, "record_video");
  request.record_video = video != nullptr && video->is_boolean() && video->get<bool>();
  if (const Json* owner = find_member(arguments, "_session_id");
      owner != nullptr && owner->is_string() && !owner->get_ref<const std::string&>().empty()) {
    request.owner = owner->get<std::string>();
  }
  const Json* tree = find_member(arguments, "include_accessibility_tree");
  request.include_accessibility_tree = !(tree != nullptr && tree->is_boolean() && !tree->get<bool>());
  if (request.include_accessibility_tree) {
    request.state_timeout_ms = state_timeout_from(find_member(arguments, "state_timeout_ms"));
  }
  // 3.
  const Json* redact = find_member(arguments, "redact_values");
  if (redact == nullptr || redact->is_null()) {
    return request;
  }
  if (!redact->is_array()) {
    return std::unexpected(std::string(kRedactNotArray));
  }
  if (redact->size() > kMaxRedactValues) {
    return std::unexpected("`redact_values` accepts at most " + std::to_string(kMaxRedactValues) + " values.");
  }
  std::vector<std::string> values;
  values.reserve(redact->size());
  for (std::size_t index = 0; index < redact->size(); ++index) {
    const Json& value = (*redact)[index];
    if (!value.is_string() || value.get_ref<const std::string&>().empty()) {
      return std::unexpected("`redact_values[" + std::to_string(index) + "]` must be a non-empty string.");
    }
    values.push_back(value.get<std::string>());
  }
  request.redact_values = sorted_redact_values(std::move(values));
  return request;
}

Json recording_state_json(const RecordingStateSnapshot& snapshot) {
  using recording_tools_detail::nullable;
  Json state = Json::object();
  state["recording"] = snapshot.enabled;
  state["enabled"] = snapshot.enabled;
  state["output_dir"] = snapshot.enabled ? nullable(snapshot.output_dir) : Json(nullptr);
  state["next_turn"] = snapshot.enabled ? snapshot.next_turn : 1u;
  state["last_error"] = nullable(snapshot.last_error);
  state["video_active"] = snapshot.video_active;
  state["last_video_path"] = snapshot.enabled ? Json(nullptr) : nullable(snapshot.last_video_path);
  state["owner"] = snapshot.enabled ? nullable(snapshot.owner) : Json(nullptr);
  return state;
}

const tool::ToolDefinition& start_recording_definition() {
  using namespace recording_tools_detail;
  static const tool::LazyToolDefinition definition;
  return definition.get([] {
    return definition_of(kStartRecordingTool, kStartDescription, start_input_schema(),
                         tool::ToolAnnotations{false, false, true, false});
  });
}

const tool::ToolDefinition& stop_recording_definition() {
  using namespace recording_tools_detail;
  static const tool::LazyToolDefinition definition;
  return definition.get([] {
    return definition_of(kStopRecordingTool, kStopDescription, closed_empty_schema(),
                         tool::ToolAnnotations{false, false, true, false});
  });
}

const tool::ToolDefinition& get_recording_state_definition() {
  using namespace recording_tools_detail;
  static const tool::LazyToolDefinition definition;
  return definition.get([] {
    return definition_of(kGetRecordingStateTool, kStateDescription, closed_empty_schema(),
                         tool::ToolAnnotations{true, false, true, false});
  });
}

tool::ToolResult StartRecordingTool::call(const tool::CallContext& context, Json arguments) const {
  using namespace recording_tools_detail;
  (void)context;
  try {
    auto request = read_start_recording_request(arguments);
    if (!request) {
      return contract::tool_error_result_from_string(std::move(request.error()));
    }
    const RecordingToolsEnv& env = *env_;
    TrajectoryRecorder& recorder = *env.recorder;
    RecorderFiles& files = recorder.environment().files;
    Clock& clock = recorder.environment().clock;
    std::filesystem::path output;
    bool video_running = false;
    {
      // 4. Held to the end of step 12.
      auto locked = recorder.lock();
      RecordingState& state = locked.state();
      // 5.
      if (request->owner && env.sessions != nullptr && env.sessions->session_is_ended(*request->owner)) {
        return contract::tool_error_result_from_string(std::string(kStartFailed) + "session " + *request->owner +
                                                       " has ended; refusing to start a recording owned by a "
                                                       "dead session");
      }
      // 6.
      output = resolve_home_relative(env.environment != nullptr ? *env.environment : home::process_environment(),
                                     request->output_dir);
      if (auto error = files.create_directories(output)) {
        return contract::tool_error_result_from_string(std::string(kStartFailed) + *error);
      }
      // 7. A failed finish of the replaced recording is silent.
      (void)finish_active_recording(state, files);
      // 8.
      const Clock::Steady start_instant = clock.now();
      // 9.
      std::unique_ptr<VideoRecording> video;
      std::optional<std::string> video_error;
      if (request->record_video) {
        const std::shared_ptr<VideoBackend> backend = env.video_backend ? env.video_backend() : nullptr;
        if (!backend) {
          video_error = std::string(kNoVideoBackendText);
        } else if (auto started = backend->start(output / "recording.mp4"); !started) {
          video_error = std::move(started.error());
        } else if (!*started) {
          video_error = "the video backend started no recording";
        } else {
          video = std::move(*started);
        }
      }
      state.last_error = video_error;
      // 10.
      std::unique_ptr<CursorSampler> sampler =
          env.input != nullptr ? start_cursor_sampler(output, *env.input, clock, start_instant) : nullptr;
      // 11. A failed write is silent.
      const std::uint64_t started_at = unix_ms_floored(clock.wall_now());
      (void)write_json_file_atomic(
          files, output / "session.json",
          session_json_document(started_at, session_video_section(video != nullptr, video_error, std::nullopt),
                                sampler != nullptr, 0));
      // 12.
      video_running = video != nullptr;
      state.include_accessibility_tree = request->include_accessibility_tree;
      state.state_timeout_ms = request->state_timeout_ms;
      ActiveRecording active;
      active.output_dir = output;
      active.owner = request->owner;
      active.redact_values = std::make_shared<const std::vector<std::string>>(std::move(request->redact_values));
      active.started_at_unix_ms = started_at;
      active.video = std::move(video);
      active.cursor_sampler = std::move(sampler);
      TrajectoryRecorder::begin_recording(state, std::move(active));
    }
    // 13.
    const RecordingStateSnapshot snapshot = recorder.recording_state_snapshot();
    std::string text = "✅ Recording started -> " + output.string();
    if (request->record_video && video_running) {
      text += " (video → recording.mp4)";
    } else if (request->record_video) {
      text += "\n\n⚠️ Video capture failed (per-turn JSON+screenshot still running):\n";
      text += snapshot.last_error.value_or("unknown");
      if (!env.find_ffmpeg || !env.find_ffmpeg()) {
        text += kFfmpegInstallHint;
      }
    }
    return state_result(std::move(text), snapshot);
  } catch (const std::exception& error) {
    return contract::tool_error_result_from_string(std::string(kStartFailed) + error.what());
  }
}

tool::ToolResult StopRecordingTool::call(const tool::CallContext& context, Json arguments) const {
  using namespace recording_tools_detail;
  (void)context;
  (void)arguments;
  try {
    const TrajectoryRecorder& recorder = *env_->recorder;
    if (auto error = recorder.stop_active_recording(RecordingSelector::any_recording())) {
      return contract::tool_error_result_from_string(std::string(kStopFailed) + *error);
    }
    const RecordingStateSnapshot snapshot = recorder.recording_state_snapshot();
    std::string text = "✅ Recording stopped.";
    if (snapshot.last_video_path) {
      text += " (video → " + *snapshot.last_video_path + ")";
    }
    return state_result(std::move(text), snapshot);
  } catch (const std::exception& error) {
    return contract::tool_error_result_from_string(std::string(kStopFailed) + error.what());
  }
}

tool::ToolResult GetRecordingStateTool::call(const tool::CallContext& context, Json arguments) const {
  using namespace recording_tools_detail;
  (void)context;
  (void)arguments;
  try {
    const RecordingStateSnapshot snapshot = env_->recorder->recording_state_snapshot();
    std::string text = "✅ ";
    if (snapshot.enabled) {
      text += "recording: enabled output_dir=" + snapshot.output_dir.value_or("?") +
              " next_turn=" + std::to_string(snapshot.next_turn);
    } else {
      text += "recording: disabled";
    }
    return state_result(std::move(text), snapshot);
  } catch (const std::exception& error) {
    return contract::tool_error_result_from_string(std::string("Failed to read the recording state: ") +
                                                   error.what());
  }
}

std::function<bool(std::string_view label)> recording_provider_owned_by(
    const std::shared_ptr<const TrajectoryRecorder>& recorder) {
  return [weak = std::weak_ptr<const TrajectoryRecorder>(recorder)](std::string_view label) {
    const auto alive = weak.lock();
    return alive != nullptr && alive->recording_owned_by(label);
  };
}

}  // namespace zor::driver::core::recording
