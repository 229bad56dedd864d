#pragma once

// The trajectory recorder: one per driver runtime, shared. While a recording
// is active, every call the pipeline records becomes a turn folder
// ("turn-00001" first) under the recording's folder: the target's image and
// accessibility state before and after the call, "action.json", the click
// marker of a click and "evidence.json"; the recording itself is described
// by "session.json". Recording never changes a call's result: every capture
// or write failure ends up in `last_error`.
//
// Locking: one lock guards `RecordingState`. It is held to number a turn,
// and again for all of a turn's writes, for stops and snapshots; the phase
// captures (which may take seconds) run without it. A turn is written only
// into the recording it began in: when the recording stops or is replaced
// between the two halves of a call, the turn is dropped, keeping only the
// files its first half wrote.
//
// The screen video and the cursor trace are interfaces here; their
// implementations are attached by `start_recording`.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/core/capture/turn_capture.h"
#include "driver/core/recording/click_source_slot.h"
#include "driver/core/recording/files.h"
#include "driver/core/recording/holder.h"
#include "driver/core/recording/hook_cells.h"
#include "driver/core/recording/state_capture.h"

namespace zor::driver::core::recording {

// A video after its encoder finished.
struct FinalizedVideo {
  std::filesystem::path path;
  std::uint64_t duration_ms = 0;
  bool finalized = false;
};

// The running screen video of a recording.
class VideoRecording {
 public:
  virtual ~VideoRecording() = default;
  // Ends the video and answers the finished file, or the failure's text.
  // Blocking (up to about 10 s).
  virtual std::expected<FinalizedVideo, std::string> finish() = 0;
};

// The pointer trace of a recording.
class CursorSampler {
 public:
  virtual ~CursorSampler() = default;
  // Stops sampling; the number of samples written, or none when it failed.
  virtual std::optional<std::uint64_t> stop() = 0;
};

struct ActiveRecording {
  std::filesystem::path output_dir;
  // The owning session label or transport session id; none: every call.
  std::optional<std::string> owner;
  // Longest first (see `sorted_redact_values`).
  std::shared_ptr<const std::vector<std::string>> redact_values = std::make_shared<const std::vector<std::string>>();
  std::uint64_t started_at_unix_ms = 0;
  std::unique_ptr<VideoRecording> video;
  std::unique_ptr<CursorSampler> cursor_sampler;
};

struct RecordingState {
  std::optional<ActiveRecording> active;
  bool include_accessibility_tree = true;
  std::uint64_t state_timeout_ms = 1000;
  std::uint32_t next_turn = 1;
  std::uint64_t recording_id = 0;
  std::optional<std::string> last_error;
  std::optional<FinalizedVideo> last_video;
};

// The turn a recorded call holds between its two halves.
class RecordedTurn final : public capture::TurnCapture {
 public:
  std::optional<std::uint64_t> window_id;
  std::optional<std::int64_t> pid;
  std::optional<std::pair<double, double>> click_point;
  bool include_accessibility_tree = true;
  std::uint64_t state_timeout_ms = 1000;
  std::filesystem::path turn_dir;
  std::string tool;
  PhaseCapture before;
  Json arguments = Json::object();
  std::shared_ptr<const std::vector<std::string>> redact_values;
  std::uint64_t recording_id = 0;
  std::uint64_t started_at_ms = 0;
  std::uint64_t session_started_at_ms = 0;
  bool refused_before_dispatch = false;
  std::shared_ptr<ClickSourceSlot> click_source_slot;
  bool capture_allowed = true;
  // Something from the person's vault was on the screen when it began.
  bool vault_on_screen = false;

  std::shared_ptr<ClickSourceSlot> click_source() const override { return click_source_slot; }
};

// Maps a click's explicit `x`, `y` into the recorded image's pixel space.
using CoordinateMapper = std::function<std::pair<double, double>(
    const Json& arguments, std::optional<std::uint64_t> window_id, std::optional<std::int64_t> pid, double x,
    double y)>;

// What the recorder stands on. Every member outlives the recorder.
struct RecorderEnvironment {
  Clock& clock;
  const RecordingHookCells& hooks;
  RecorderFiles& files;
  StateCaptureTable& walks;
};

// The process's own: the system clock, the process's hook cells, this
// host's files and the process's walk table.
RecorderEnvironment process_recorder_environment();

class TrajectoryRecorder final : public RecordingHolder {
 public:
  explicit TrajectoryRecorder(RecorderEnvironment environment = process_recorder_environment());

  RecordingStateSnapshot recording_state_snapshot() const override;
  std::shared_ptr<capture::TurnCapture> capture_turn_before_state(
      const capture::TurnCaptureRequest& request) const override;
  void write_recorded_turn(const std::shared_ptr<capture::TurnCapture>& turn,
                           const RecordedTurnOutcome& outcome) const override;
  std::optional<std::string> stop_active_recording(const RecordingSelector& selector) const override;

  // Whether a recording owned by `label` is active (the session status's
  // recording provider).
  bool recording_owned_by(std::string_view label) const;

  // The state under its lock, for `start_recording` and tests.
  class Locked {
   public:
    RecordingState& state() { return *state_; }
    RecordingState* operator->() { return state_; }

   private:
    friend class TrajectoryRecorder;
    Locked(std::mutex& mutex, RecordingState& state) : lock_(mutex), state_(&state) {}
    std::unique_lock<std::mutex> lock_;
    RecordingState* state_;
  };
  Locked lock() const { return Locked(mutex_, state_); }

  // With the lock held: installs `recording` as the active one (turns
  // restart at 1, the recording id goes up by one). The caller finished the
  // previous recording first.
  static void begin_recording(RecordingState& state, ActiveRecording recording);

  // Sets the coordinate mapper once; later calls are ignored.
  bool set_coordinate_mapper(CoordinateMapper mapper);

  const RecorderEnvironment& environment() const { return environment_; }

 private:
  RecorderEnvironment environment_;
  mutable std::mutex mutex_;
  mutable RecordingState state_;
  SetOnceCell<CoordinateMapper> mapper_;
};

// With the lock held: takes the active recording out and finishes it (its
// video, its cursor sampler, "session.json"); answers "video finalization
// failed: ..." or none.
std::optional<std::string> finish_active_recording(RecordingState& state, RecorderFiles& files);

// The "video" member of "session.json".
Json session_video_section(bool video_present, const std::optional<std::string>& error,
                           const std::optional<FinalizedVideo>& finalized);

Json session_json_document(std::uint64_t started_at_unix_ms, Json video_section, bool cursor_present,
                           std::uint64_t sample_count);

// "turn-" and the number padded to five digits.
std::string turn_folder_name(std::uint32_t number);

// A write time as "YYYY-MM-DDTHH:MM:SS.mmmZ" (Unix ms; times at or past the
// year 10000 print as the epoch).
std::string recording_timestamp(std::uint64_t unix_ms);

// Unix milliseconds of a wall time, 0 before 1970.
std::uint64_t unix_ms_floored(Clock::System time);

// The redaction of a state text: a text that parses as JSON is masked value
// by value and written again pretty only when something changed; any other
// text is masked as plain text.
std::string redact_state_text(const std::vector<std::string>& values, std::string text);

// The recording's redact list: longest first, equal lengths by bytes,
// repeats dropped.
std::vector<std::string> sorted_redact_values(std::vector<std::string> values);

}  // namespace zor::driver::core::recording
