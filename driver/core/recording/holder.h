#pragma once

// The driver's recording holder as the rest of the core sees it: whether a
// trajectory recording is active and, when one is, a copy of its state taken
// under the recording's lock; the turn of one call (its before-capture and
// the finished turn); and stopping a session's recording.
//
// `NoRecordingHolder` is a STAND-IN until the recording module exists: it
// answers "no recording active" to everything. The recording module replaces
// it with the real holder; callers depend on `RecordingHolder` only. No
// recording being active is an ordinary state: every operation then answers
// none or does nothing, which is also what the defaults below do.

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

// What a caller may read of the active recording.
struct RecordingStateSnapshot {
  // Where the recording writes, as the recording was started with it.
  std::string output_directory;
};

// What finishes a stopped recording (its files written, its encoder ended)
// when it is destroyed. Stopping and finishing are two steps so that the
// caller can finish outside the holder's lock.
class RecordingFinaliser {
 public:
  virtual ~RecordingFinaliser() = default;
};

// How a recorded call ended, for its turn.
struct RecordedTurnOutcome {
  // The text of the result's first text item; empty when it has none.
  std::string_view first_text;
  // The call's action record; null when it has none.
  const contract::outputs::ActionRecord* action_record = nullptr;
  bool is_error = false;
};

class RecordingHolder {
 public:
  virtual ~RecordingHolder() = default;

  // A copy of the active recording's state, or none when nothing records.
  virtual std::optional<RecordingStateSnapshot> recording_state_snapshot() const = 0;

  // The turn capture of a call about to run when a trajectory recording is
  // active, else none. With `state_capture_allowed` false the turn is marked
  // "privacy_suppressed" and no state is captured; otherwise the before
  // state is captured, with the reason "state_capture_disabled" when the
  // recording's state capture is off and "action_refused_before_dispatch"
  // when a capture status is given. Takes the recording's lock; blocking.
  virtual std::shared_ptr<capture::TurnCapture> capture_turn_before_state(
      const capture::TurnCaptureRequest& request) const {
    (void)request;
    return nullptr;
  }

  // Writes the finished turn `turn` began. The turn holds everything its
  // writing needs (the recording's output and its writer), and the write
  // goes through it, never through the recording active now: a call's
  // session lease is released before its turn is written, so an
  // `end_session` may stop the recording in between, and a turn that was
  // begun is written all the same. Blocking.
  virtual void write_recorded_turn(const std::shared_ptr<capture::TurnCapture>& turn,
                                   const RecordedTurnOutcome& outcome) const {
    (void)turn;
    (void)outcome;
  }

  // Under the holder's lock: when a recording is active and either no key
  // is given or the recording's session key equals `session_key`, stops it
  // and answers its finaliser; otherwise none. Blocking.
  virtual std::unique_ptr<RecordingFinaliser> stop_session_recording(
      std::optional<std::string_view> session_key) const {
    (void)session_key;
    return nullptr;
  }
};

// STAND-IN: no recording is ever active.
class NoRecordingHolder final : public RecordingHolder {
 public:
  std::optional<RecordingStateSnapshot> recording_state_snapshot() const override { return std::nullopt; }
};

}  // namespace zor::driver::core::recording
