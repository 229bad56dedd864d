#pragma once

// The hand-off to the trajectory recording before a recorded call runs: what
// the recording needs for the turn's before-capture, including whether a
// capture-bound pointer action is going to find its capture, so that the
// recording can tell ahead of the call that the action will be refused.
//
// The recording is reached through its one interface,
// `recording::RecordingHolder`.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "common/json.h"
#include "driver/core/recording/holder.h"

namespace zor::driver::core::session {
struct BoundSession;
}
namespace zor::driver::core::recording {
class ClickSourceSlot;
}

namespace zor::driver::core::capture {

class CaptureRegistry;

// The recording's before-capture of one turn; the recording defines what it
// holds. The pipeline keeps the handle for the call and gives it back when
// it writes the finished turn.
class TurnCapture {
 public:
  virtual ~TurnCapture() = default;
  // The slot a click-family call deposits its click-source image in, when
  // the recording made one for this turn; the pipeline hands it to the call.
  virtual std::shared_ptr<recording::ClickSourceSlot> click_source() const { return nullptr; }
};

// What the recording is given for a turn's before-capture.
struct TurnCaptureRequest {
  std::string_view tool_name;  // canonical
  const Json& recorded_arguments;  // `args::redact_recorded_arguments`
  std::uint64_t started_unix_ms = 0;
  std::optional<std::string_view> session_id;
  std::optional<std::string_view> transport_session_id;
  // False: the turn is marked "privacy_suppressed" and no state is captured.
  bool state_capture_allowed = true;
  // A capture-bound action's refusal code, when it will be refused; the
  // recording then captures with the reason "action_refused_before_dispatch".
  std::optional<std::string_view> capture_status;
};

// Before a recorded call: the state capture is allowed unless
// `existing_profile` is set (a `browser_prepare` of the person's own browser
// profile); for an allowed "click", "right_click" or "double_click" the
// status of its `capture_id` in `captures` goes along (an expired binding
// met there is removed and remembered, as any lookup does). Hands both to
// the recording with the call's ids and answers the recording's turn
// capture, or none. Takes the registry's locks, then the recording's, one
// after the other.
std::shared_ptr<TurnCapture> capture_turn_before(const session::BoundSession& binding, bool existing_profile,
                                                 CaptureRegistry& captures, const recording::RecordingHolder& recording,
                                                 std::string_view tool_name, const Json& recorded_arguments,
                                                 std::uint64_t started_unix_ms, const Json& working_arguments);

}  // namespace zor::driver::core::capture
