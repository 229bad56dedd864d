#include "driver/core/recording/recorder.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>
#include <utility>
#include <variant>

#include "driver/contract/outputs/action_record.h"
#include "driver/core/authz/redaction.h"
#include "driver/core/recording/internal/evidence.h"

namespace zor::driver::core::recording {

// Named rather than anonymous: the library is built as one unit.
namespace recorder_detail {

using contract::outputs::ActionEffect;
using contract::outputs::ActionRecord;

constexpr std::string_view kPrivacySuppressed = "privacy_suppressed";
constexpr std::string_view kStateCaptureDisabled = "state_capture_disabled";
constexpr std::string_view kRefusedBeforeDispatch = "action_refused_before_dispatch";
constexpr std::string_view kSkippedPredictedRefusal = "skipped_predicted_refusal";
constexpr std::string_view kRefusedBeforeTargetResolution = "action_refused_before_target_resolution";
constexpr std::string_view kSemanticActionWithoutPoint = "semantic_action_without_point";
constexpr std::string_view kNotAClickAction = "not_a_click_action";
// 10000-01-01T00:00:00Z in Unix milliseconds.
constexpr std::uint64_t kYear10000UnixMs = 253402300800000ULL;

bool is_click_family(std::string_view tool) {
  return tool == "click" || tool == "right_click" || tool == "double_click";
}

// The arguments without the pipeline's own top-level members.
Json recorded_arguments(const Json& arguments) {
  if (!arguments.is_object()) {
    return arguments;
  }
  Json copy = Json::object();
  for (const auto& [key, value] : arguments.items()) {
    if (!key.starts_with('_')) {
      copy[key] = value;
    }
  }
  return copy;
}

std::optional<std::int64_t> integer_pid(const Json& arguments) {
  const Json* pid = find_member(arguments, "pid");
  if (pid == nullptr || !pid->is_number_integer()) {
    return std::nullopt;
  }
  if (pid->is_number_unsigned()) {
    const auto value = pid->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
  }
  return pid->get<std::int64_t>();
}

std::optional<std::uint64_t> unsigned_window_id(const Json& arguments) {
  const Json* window = find_member(arguments, "window_id");
  if (window == nullptr || !window->is_number_integer()) {
    return std::nullopt;
  }
  if (window->is_number_unsigned()) {
    return window->get<std::uint64_t>();
  }
  const auto value = window->get<std::int64_t>();
  return value >= 0 ? std::optional(static_cast<std::uint64_t>(value)) : std::nullopt;
}

std::optional<double> number_of(const Json& arguments, std::string_view key) {
  const Json* value = find_member(arguments, key);
  if (value == nullptr || !value->is_number()) {
    return std::nullopt;
  }
  return value->get<double>();
}

struct PngSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

std::uint32_t big_endian_u32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) | (std::uint32_t{bytes[at + 2]} << 8) |
         std::uint32_t{bytes[at + 3]};
}

std::optional<PngSize> png_size(const std::vector<std::uint8_t>& png) {
  static constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (png.size() < 24 || !std::equal(kSignature.begin(), kSignature.end(), png.begin()) || png[12] != 'I' ||
      png[13] != 'H' || png[14] != 'D' || png[15] != 'R') {
    return std::nullopt;
  }
  return PngSize{big_endian_u32(png, 16), big_endian_u32(png, 20)};
}

std::string_view bytes_of(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The turn's writes; the first failure ends them and becomes `last_error`.
class TurnWriter {
 public:
  TurnWriter(RecordingState& state, RecorderFiles& files) : state_(state), files_(files) {}

  bool failed() const { return failed_; }

  bool create(const std::filesystem::path& dir) { return record(files_.create_directories(dir)); }
  bool write(const std::filesystem::path& path, std::string_view bytes) {
    return !failed_ && record(files_.write_file(path, bytes));
  }
  bool write_json(const std::filesystem::path& path, const Json& value) {
    return !failed_ && record(write_json_file_atomic(files_, path, value));
  }
  bool record(std::optional<std::string> error) {
    if (failed_) {
      return false;
    }
    if (error) {
      state_.last_error = std::move(*error);
      failed_ = true;
      return false;
    }
    return true;
  }

 private:
  RecordingState& state_;
  RecorderFiles& files_;
  bool failed_ = false;
};

bool recording_matches(const RecordingState& state, const RecordingSelector& selector) {
  if (!state.active) {
    return false;
  }
  switch (selector.kind) {
    case RecordingSelector::Kind::any:
      return true;
    case RecordingSelector::Kind::owner:
      return state.active->owner && *state.active->owner == selector.owner;
    case RecordingSelector::Kind::recording_id:
      return state.recording_id == selector.recording_id;
  }
  return false;
}

}  // namespace recorder_detail

RecorderEnvironment process_recorder_environment() {
  return RecorderEnvironment{system_clock(), recording_hook_cells(), host_recorder_files(), state_capture_table()};
}

TrajectoryRecorder::TrajectoryRecorder(RecorderEnvironment environment) : environment_(environment) {}

bool TrajectoryRecorder::set_coordinate_mapper(CoordinateMapper mapper) {
  return mapper_.install(std::make_shared<const CoordinateMapper>(std::move(mapper)));
}

void TrajectoryRecorder::begin_recording(RecordingState& state, ActiveRecording recording) {
  state.active = std::move(recording);
  state.next_turn = 1;
  state.recording_id += 1;
}

RecordingStateSnapshot TrajectoryRecorder::recording_state_snapshot() const {
  std::lock_guard lock(mutex_);
  RecordingStateSnapshot snapshot;
  snapshot.enabled = state_.active.has_value();
  snapshot.last_error = state_.last_error;
  if (state_.active) {
    snapshot.output_dir = state_.active->output_dir.string();
    snapshot.next_turn = state_.next_turn;
    snapshot.video_active = state_.active->video != nullptr;
    snapshot.owner = state_.active->owner;
    snapshot.recording_id = state_.recording_id;
  } else if (state_.last_video) {
    snapshot.last_video_path = state_.last_video->path.string();
  }
  return snapshot;
}

bool TrajectoryRecorder::recording_owned_by(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return state_.active && state_.active->owner && *state_.active->owner == label;
}

std::optional<std::string> TrajectoryRecorder::stop_active_recording(const RecordingSelector& selector) const {
  std::lock_guard lock(mutex_);
  if (!recorder_detail::recording_matches(state_, selector)) {
    return std::nullopt;
  }
  return finish_active_recording(state_, environment_.files);
}

namespace {

// A guard that throws counts as showing something.
bool vault_guard_on_screen(const RecordingSecretGuard& guard) {
  try {
    return guard.on_screen();
  } catch (...) {
    return true;
  }
}

// Masks every text of `value` (member names included) through the guard;
// true when one changed.
bool vault_mask_json(const RecordingSecretGuard& guard, Json& value) {
  bool changed = false;
  std::vector<Json*> pending{&value};
  while (!pending.empty()) {
    Json* node = pending.back();
    pending.pop_back();
    if (node->is_string()) {
      std::string masked = guard.mask(node->get_ref<const std::string&>());
      if (masked != node->get_ref<const std::string&>()) {
        *node = std::move(masked);
        changed = true;
      }
    } else if (node->is_object()) {
      Json renamed = Json::object();
      for (auto& [key, member] : node->items()) {
        std::string name = guard.mask(key);
        changed = changed || name != key;
        renamed[name] = std::move(member);
      }
      *node = std::move(renamed);
      for (Json& member : *node) pending.push_back(&member);
    } else if (node->is_array()) {
      for (Json& item : *node) pending.push_back(&item);
    }
  }
  return changed;
}

// A state text with what the vault holds covered: value by value when it
// reads as JSON, else as plain text.
std::string vault_masked_state(const RecordingSecretGuard* guard, std::string text) {
  if (guard == nullptr || !guard->mask) return text;
  if (auto parsed = parse_json(text); parsed) {
    if (vault_mask_json(*guard, *parsed)) return pretty_json(*parsed);
    return text;
  }
  return guard->mask(text);
}

}  // namespace

std::shared_ptr<capture::TurnCapture> TrajectoryRecorder::capture_turn_before_state(
    const capture::TurnCaptureRequest& request) const {
  using namespace recorder_detail;
  auto turn = std::make_shared<RecordedTurn>();
  // 1-3. Ownership and numbering.
  {
    std::lock_guard lock(mutex_);
    if (!state_.active) {
      return nullptr;
    }
    const ActiveRecording& active = *state_.active;
    if (active.owner && *active.owner != request.session_id.value_or(std::string_view()) &&
        *active.owner != request.transport_session_id.value_or(std::string_view())) {
      return nullptr;
    }
    if (active.owner && !request.session_id && !request.transport_session_id) {
      return nullptr;
    }
    const std::uint32_t number = state_.next_turn;
    state_.next_turn = number == std::numeric_limits<std::uint32_t>::max() ? number : number + 1;
    turn->turn_dir = active.output_dir / turn_folder_name(number);
    turn->recording_id = state_.recording_id;
    turn->include_accessibility_tree = state_.include_accessibility_tree;
    turn->state_timeout_ms = state_.state_timeout_ms;
    turn->session_started_at_ms = active.started_at_unix_ms;
    turn->redact_values = active.redact_values;
  }
  turn->tool = std::string(request.tool_name);
  turn->started_at_ms = request.started_unix_ms;
  turn->refused_before_dispatch = request.capture_status.has_value();
  turn->capture_allowed = request.state_capture_allowed;
  // 4. The arguments.
  turn->arguments = recorded_arguments(request.recorded_arguments);
  // 5. The target.
  const bool click_family = is_click_family(turn->tool);
  turn->pid = integer_pid(turn->arguments);
  std::optional<std::pair<double, double>> hook_point;
  if (turn->pid && *turn->pid >= 0) {
    if (const auto hook = environment_.hooks.element_target.get()) {
      std::optional<RecordingElementTarget> resolved;
      try {
        resolved = (*hook)(request.session_id, static_cast<std::uint64_t>(*turn->pid), turn->arguments, click_family);
      } catch (...) {
        resolved.reset();
      }
      if (resolved) {
        turn->window_id = resolved->window_id;
        hook_point = resolved->point;
      }
    }
  }
  if (!turn->window_id) {
    turn->window_id = unsigned_window_id(turn->arguments);
  }
  // 6. The click point.
  if (click_family) {
    const auto x = number_of(turn->arguments, "x");
    const auto y = number_of(turn->arguments, "y");
    if (x && y) {
      if (const auto mapper = mapper_.get()) {
        turn->click_point = (*mapper)(turn->arguments, turn->window_id, turn->pid, *x, *y);
      } else {
        turn->click_point = std::pair{*x, *y};
      }
    } else {
      turn->click_point = hook_point;
    }
  }
  // 7. The before capture, unlocked; none while the vault shows something.
  const auto guard = environment_.hooks.secret_guard.get();
  if (guard && guard->on_screen && vault_guard_on_screen(*guard)) {
    turn->vault_on_screen = true;
    turn->capture_allowed = false;
  }
  const CaptureTarget target{turn->window_id, turn->pid};
  if (turn->capture_allowed) {
    const StateCaptureMode mode = !turn->include_accessibility_tree
                                      ? StateCaptureMode::skipped(std::string(kStateCaptureDisabled))
                                  : turn->refused_before_dispatch
                                      ? StateCaptureMode::skipped(std::string(kRefusedBeforeDispatch))
                                      : StateCaptureMode::walk(turn->state_timeout_ms);
    turn->before = capture_turn_state(StateCaptureContext{environment_.hooks, environment_.clock, environment_.walks},
                                      target, mode);
  } else {
    turn->before.screenshot_classification = std::string(kPrivacySuppressed);
  }
  // 8-9. The before files, in the recording the turn began in.
  {
    std::lock_guard lock(mutex_);
    if (!state_.active || state_.recording_id != turn->recording_id) {
      return nullptr;
    }
    if (turn->before.state_text) {
      turn->before.state_text =
          vault_masked_state(guard.get(), redact_state_text(*turn->redact_values, std::move(*turn->before.state_text)));
    }
    TurnWriter writer(state_, environment_.files);
    writer.create(turn->turn_dir);
    if (turn->before.state_text) {
      writer.write(turn->turn_dir / "before_state.json", *turn->before.state_text);
    }
    if (turn->before.png) {
      writer.write(turn->turn_dir / "before.png", bytes_of(*turn->before.png));
    }
  }
  // 10. The click tool's slot.
  if (click_family && turn->capture_allowed && turn->pid && turn->window_id && *turn->pid >= 0 &&
      *turn->pid <= std::numeric_limits<std::uint32_t>::max()) {
    turn->click_source_slot =
        std::make_shared<ClickSourceSlot>(*turn->window_id, static_cast<std::uint32_t>(*turn->pid));
  }
  return turn;
}

void TrajectoryRecorder::write_recorded_turn(const std::shared_ptr<capture::TurnCapture>& handle,
                                             const RecordedTurnOutcome& outcome) const {
  using namespace recorder_detail;
  const auto turn = std::dynamic_pointer_cast<RecordedTurn>(handle);
  if (!turn) {
    return;
  }
  const ActionRecord* record = outcome.action_record;
  const auto still_recording = [&] { return state_.active && state_.recording_id == turn->recording_id; };
  // 1.
  {
    std::lock_guard lock(mutex_);
    if (!still_recording()) {
      return;
    }
  }
  // 2. The after capture, unlocked.
  const bool refused =
      outcome.is_error && (record != nullptr ? record->effect == ActionEffect::refused : turn->refused_before_dispatch);
  PhaseCapture after;
  const auto guard = environment_.hooks.secret_guard.get();
  // Something from the vault on the screen now: no after picture either,
  // and none the click tool deposited.
  const bool vault_shown = turn->vault_on_screen || (guard && guard->on_screen && vault_guard_on_screen(*guard));
  if (turn->capture_allowed && !vault_shown) {
    const StateCaptureMode mode = !turn->include_accessibility_tree
                                      ? StateCaptureMode::skipped(std::string(kStateCaptureDisabled))
                                  : refused ? StateCaptureMode::skipped(std::string(kRefusedBeforeDispatch))
                                            : StateCaptureMode::walk(turn->state_timeout_ms);
    after = capture_turn_state(StateCaptureContext{environment_.hooks, environment_.clock, environment_.walks},
                               CaptureTarget{turn->window_id, turn->pid}, mode);
  } else {
    after.screenshot_classification = std::string(kPrivacySuppressed);
  }
  // 3. The rest under the lock.
  std::lock_guard lock(mutex_);
  if (!still_recording()) {
    return;
  }
  const std::vector<std::string>& redact = *turn->redact_values;
  // 4. The click tool's deposit.
  std::variant<std::monostate, PointerCaptureImage, std::string> deposit;
  if (turn->click_source_slot) {
    std::lock_guard slot_lock(turn->click_source_slot->mutex());
    deposit = turn->click_source_slot->take();
  }
  if (vault_shown && std::holds_alternative<PointerCaptureImage>(deposit)) {
    deposit = std::string(kPrivacySuppressed);
  }
  const auto* deposited_image = std::get_if<PointerCaptureImage>(&deposit);
  const auto* deposit_failure = std::get_if<std::string>(&deposit);
  const bool deposited = deposited_image != nullptr || deposit_failure != nullptr;
  if (after.state_text) {
    after.state_text = vault_masked_state(guard.get(), redact_state_text(redact, std::move(*after.state_text)));
  }
  // 5. The marker's source and point.
  const std::vector<std::uint8_t>* source = nullptr;
  std::optional<std::pair<double, double>> point;
  if (deposited_image != nullptr) {
    source = &deposited_image->png;
    point = std::pair{deposited_image->x, deposited_image->y};
  } else {
    source = turn->before.png ? &*turn->before.png : nullptr;
    point = turn->click_point;
  }
  bool usable = point && std::isfinite(point->first) && std::isfinite(point->second);
  if (usable && source != nullptr) {
    if (const auto size = png_size(*source)) {
      usable = point->first >= 0 && point->first < size->width && point->second >= 0 && point->second < size->height;
    }
  }
  TurnWriter writer(state_, environment_.files);
  // 6.
  if (!writer.create(turn->turn_dir)) {
    return;
  }
  PhaseCapture before = turn->before;
  if (before.state_skipped && before.state_classification == kRefusedBeforeDispatch && !refused) {
    before.state_text.reset();
    before.walk_facts.reset();
    before.attempts = 0;
    before.retried_after.clear();
    before.state_classification = std::string(kSkippedPredictedRefusal);
    before.state_skipped = false;
  }
  // 7. "action.json".
  const std::uint64_t now_ms = unix_ms_floored(environment_.clock.wall_now());
  Json action = Json::object();
  action["tool"] = turn->tool;
  action["arguments"] = turn->arguments;
  action["result_summary"] = std::string(outcome.first_text);
  action["result_error"] = outcome.is_error;
  action["timestamp"] = recording_timestamp(now_ms);
  action["t_ms_from_session_start"] = now_ms > turn->session_started_at_ms ? now_ms - turn->session_started_at_ms : 0;
  action["t_start_ms_from_session_start"] =
      turn->started_at_ms > turn->session_started_at_ms ? turn->started_at_ms - turn->session_started_at_ms : 0;
  if (usable) {
    action["click_point"] = Json{{"x", point->first}, {"y", point->second}};
  }
  if (deposited) {
    action["click_point_image"] = "click_source.png";
  }
  if (record != nullptr) {
    action["action_truth"] = action_record_to_json(*record);
  }
  bool arguments_redacted = authz::redact_json_value(redact, action["arguments"]);
  authz::redact_json_value(redact, action);
  // What the vault holds is covered wherever it appears.
  if (guard && guard->mask) {
    arguments_redacted = vault_mask_json(*guard, action["arguments"]) || arguments_redacted;
    vault_mask_json(*guard, action);
  }
  if (arguments_redacted) {
    action["redacted"] = true;
  }
  if (!writer.write_json(turn->turn_dir / "action.json", action)) {
    return;
  }
  // 8. The after files.
  if (after.state_text) {
    writer.write(turn->turn_dir / "after_state.json", *after.state_text);
  }
  if (after.png) {
    writer.write(turn->turn_dir / "after.png", bytes_of(*after.png));
  }
  if (deposited_image != nullptr) {
    writer.write(turn->turn_dir / "click_source.png", bytes_of(deposited_image->png));
  }
  if (after.state_text) {
    writer.write(turn->turn_dir / "app_state.json", *after.state_text);
  }
  if (after.png) {
    writer.write(turn->turn_dir / "screenshot.png", bytes_of(*after.png));
  }
  if (writer.failed()) {
    return;
  }
  // 9. The click marker's classification.
  ClickEvidence click;
  if (!is_click_family(turn->tool)) {
    click.classification = std::string(kNotAClickAction);
  } else if (outcome.is_error && !usable && (record == nullptr || record->effect == ActionEffect::refused)) {
    click.classification = std::string(kRefusedBeforeTargetResolution);
  } else if (outcome.is_error && record != nullptr && record->effect == ActionEffect::refused) {
    click.classification = std::string(kRefusedBeforeDispatch);
  } else if (is_semantic_action_without_point(action, deposited)) {
    click.classification = std::string(kSemanticActionWithoutPoint);
  } else {
    click.applicable = true;
  }
  // 10. The marker.
  if (click.applicable && usable && source != nullptr) {
    if (const auto marker = environment_.hooks.crosshair.get()) {
      std::optional<std::vector<std::uint8_t>> drawn;
      try {
        drawn = (*marker)(*source, point->first, point->second);
      } catch (...) {
        drawn.reset();
      }
      if (drawn) {
        if (!writer.write(turn->turn_dir / "click.png", bytes_of(*drawn))) {
          return;
        }
        click.rendered = true;
      }
    }
  }
  // 11. "evidence.json".
  std::optional<ClickSourceEvidence> click_source;
  if (deposited) {
    click_source = ClickSourceEvidence{deposited_image != nullptr,
                                       deposit_failure != nullptr ? std::optional(*deposit_failure) : std::nullopt};
  }
  const bool state_required = turn->pid.has_value() && turn->capture_allowed;
  writer.record(write_turn_evidence(environment_.files, turn->turn_dir, before, after, state_required, click,
                                    click_source));
}

std::optional<std::string> finish_active_recording(RecordingState& state, RecorderFiles& files) {
  // 1.
  if (!state.active) {
    return std::nullopt;
  }
  ActiveRecording recording = std::move(*state.active);
  state.active.reset();
  // 2. The video.
  std::optional<std::string> video_error;
  std::optional<FinalizedVideo> finalized;
  if (recording.video) {
    auto finished = recording.video->finish();
    recording.video.reset();
    if (!finished) {
      video_error = std::move(finished.error());
    } else if (!finished->finalized) {
      video_error = "video backend did not finalize " + finished->path.string();
    } else {
      std::error_code error;
      const auto size = std::filesystem::file_size(finished->path, error);
      if (error) {
        video_error = "finalized video is missing at " + finished->path.string() + ": " + error.message();
      } else if (size == 0) {
        video_error = "finalized video is empty at " + finished->path.string();
      } else {
        finalized = std::move(*finished);
      }
    }
  }
  // 3. The cursor trace.
  std::uint64_t samples = 0;
  if (recording.cursor_sampler) {
    samples = recording.cursor_sampler->stop().value_or(0);
    recording.cursor_sampler.reset();
  }
  // 4.
  if (video_error) {
    state.last_error = video_error;
  } else if (finalized) {
    state.last_error.reset();
  }
  // 5. "session.json"; a failure to write it is ignored.
  (void)write_json_file_atomic(
      files, recording.output_dir / "session.json",
      session_json_document(recording.started_at_unix_ms, session_video_section(false, state.last_error, finalized),
                            samples != 0, samples));
  // 6-7.
  if (finalized) {
    state.last_video = std::move(finalized);
  }
  if (video_error) {
    return "video finalization failed: " + *video_error;
  }
  return std::nullopt;
}

Json session_video_section(bool video_present, const std::optional<std::string>& error,
                           const std::optional<FinalizedVideo>& finalized) {
  Json video = Json::object();
  if (finalized) {
    video["present"] = true;
    video["path"] = "recording.mp4";
    video["absolute_path"] = finalized->path.string();
    video["duration_ms"] = finalized->duration_ms;
    video["finalized"] = finalized->finalized;
  } else if (video_present) {
    video["present"] = true;
    video["path"] = "recording.mp4";
  } else {
    video["present"] = false;
    if (error) {
      video["error"] = *error;
    }
  }
  return video;
}

Json session_json_document(std::uint64_t started_at_unix_ms, Json video_section, bool cursor_present,
                           std::uint64_t sample_count) {
  Json document = Json::object();
  document["schema_version"] = 1;
  document["started_at_unix_ms"] = started_at_unix_ms;
  document["started_at_monotonic_ms"] = started_at_unix_ms;
  document["video"] = std::move(video_section);
  document["cursor"] = Json{{"present", cursor_present}, {"sample_count", sample_count}};
  return document;
}

std::string turn_folder_name(std::uint32_t number) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "turn-%05u", static_cast<unsigned>(number));
  return buffer;
}

std::uint64_t unix_ms_floored(Clock::System time) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string recording_timestamp(std::uint64_t unix_ms) {
  if (unix_ms >= recorder_detail::kYear10000UnixMs) {
    unix_ms = 0;
  }
  using namespace std::chrono;
  const sys_days day{days{static_cast<std::int64_t>(unix_ms / 86'400'000ULL)}};
  const year_month_day date{day};
  const std::uint64_t in_day = unix_ms % 86'400'000ULL;
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02u:%02u:%02u.%03uZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<unsigned>(in_day / 3'600'000), static_cast<unsigned>(in_day / 60'000 % 60),
                static_cast<unsigned>(in_day / 1000 % 60), static_cast<unsigned>(in_day % 1000));
  return buffer;
}

std::string redact_state_text(const std::vector<std::string>& values, std::string text) {
  if (values.empty()) {
    return text;
  }
  if (auto parsed = parse_json(text)) {
    if (authz::redact_json_value(values, *parsed)) {
      return pretty_json(*parsed);
    }
    return text;
  }
  if (auto masked = authz::mask_protected_value(values, text)) {
    return std::move(*masked);
  }
  return text;
}

std::vector<std::string> sorted_redact_values(std::vector<std::string> values) {
  std::ranges::sort(values, [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

}  // namespace zor::driver::core::recording
