#include "driver/core/capture/turn_capture.h"

#include "driver/core/capture/registry.h"
#include "driver/core/session/call_session.h"

namespace zor::driver::core::capture {

std::shared_ptr<TurnCapture> capture_turn_before(const session::BoundSession& binding, bool existing_profile,
                                                 CaptureRegistry& captures, const recording::RecordingHolder& recording,
                                                 std::string_view tool_name, const Json& recorded_arguments,
                                                 std::uint64_t started_unix_ms, const Json& working_arguments) {
  const bool state_capture_allowed = !existing_profile;
  std::optional<std::string_view> capture_status;
  if (state_capture_allowed &&
      (tool_name == "click" || tool_name == "right_click" || tool_name == "double_click")) {
    capture_status = captures.check_capture_argument(working_arguments);
  }
  TurnCaptureRequest request{
      .tool_name = tool_name,
      .recorded_arguments = recorded_arguments,
      .started_unix_ms = started_unix_ms,
      .session_id = binding.label ? std::optional<std::string_view>(*binding.label) : std::nullopt,
      .transport_session_id =
          binding.transport_label ? std::optional<std::string_view>(*binding.transport_label) : std::nullopt,
      .state_capture_allowed = state_capture_allowed,
      .capture_status = capture_status,
  };
  return recording.capture_turn_before_state(request);
}

}  // namespace zor::driver::core::capture
