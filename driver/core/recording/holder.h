#pragma once

// The driver's recording holder as the rest of the core sees it: the one
// interface of the trajectory recorder (`TrajectoryRecorder`, recorder.h),
// used by the pipeline for the turn of a recorded call, by the capture
// module's hand-off before the call, by confirmations and by the embedded
// runtime (its session hook, idle sweeper and teardown), which stop
// recordings through it.
//
// Not recording is an ordinary state: every operation then answers none or
// does nothing.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zor::driver::contract::outputs {
struct ActionRecord;
}  // namespace zor::driver::contract::outputs

namespace zor::driver::core::capture {
class TurnCapture;
struct TurnCaptureRequest;
}  // namespace zor::driver::core::capture

namespace zor::driver::core::recording {

// The recorder's state, copied under its lock.
struct RecordingStateSnapshot {
  bool enabled = false;
  // Where the active recording writes (the path's text, lossy).
  std::optional<std::string> output_dir;
  // 1 while not recording.
  std::uint32_t next_turn = 1;
  std::optional<std::string> last_error;
  // A video is attached to the active recording.
  bool video_active = false;
  std::optional<std::string> owner;
  // Present while recording.
  std::optional<std::uint64_t> recording_id;
  // The last finalised video's path, while not recording.
  std::optional<std::string> last_video_path;
};

// Which recording a stop is meant for: any; the one owned by a label; the
// one with an id (a stop decided on an earlier snapshot never stops a
// recording started after it).
struct RecordingSelector {
  enum class Kind : std::uint8_t { any, owner, recording_id };
  Kind kind = Kind::any;
  std::string owner;
  std::uint64_t recording_id = 0;

  static RecordingSelector any_recording() { return {}; }
  static RecordingSelector owned_by(std::string label) { return {Kind::owner, std::move(label), 0}; }
  static RecordingSelector with_id(std::uint64_t id) { return {Kind::recording_id, {}, id}; }
};

// How a recorded call ended, for its turn.
struct RecordedTurnOutcome {
  // The result's summary text (its first text item); empty when it has none.
  std::string_view first_text;
  // The call's action record; null when it has none.
  const contract::outputs::ActionRecord* action_record = nullptr;
  bool is_error = false;
};

class RecordingHolder {
 public:
  virtual ~RecordingHolder() = default;

  // The state, copied under the recorder's lock.
  virtual RecordingStateSnapshot recording_state_snapshot() const = 0;

  // Opens the turn of a call about to run when a recording is active and
  // owns the call, else none. Captures the target before the call (outside
  // the recorder's lock) and writes the before files. Blocking.
  virtual std::shared_ptr<capture::TurnCapture> capture_turn_before_state(
      const capture::TurnCaptureRequest& request) const {
    (void)request;
    return nullptr;
  }

  // Closes the turn `turn` opened: captures the target after the call and
  // writes the turn's files, only into the recording the turn began in (a
  // turn whose recording stopped or was replaced meanwhile is dropped).
  // Never fails: problems go to the recorder's `last_error`. Blocking.
  virtual void write_recorded_turn(const std::shared_ptr<capture::TurnCapture>& turn,
                                   const RecordedTurnOutcome& outcome) const {
    (void)turn;
    (void)outcome;
  }

  // Under the recorder's lock: when the active recording matches the
  // selector, finishes it (its video, its cursor trace, "session.json");
  // answers the finishing error ("video finalization failed: ..."), or none.
  // Blocking (a video's finish takes up to 10 s).
  virtual std::optional<std::string> stop_active_recording(const RecordingSelector& selector) const {
    (void)selector;
    return std::nullopt;
  }
};

}  // namespace zor::driver::core::recording
