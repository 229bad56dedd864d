#include "driver/sdk/runtime/runtime_tools.h"

#include <string>

#include "driver/sdk/runtime/runtime.h"

namespace zor::driver::sdk::runtime {

core::pipeline::SessionRecordingStop runtime_recording_stop(EmbeddedRuntime& runtime) {
  return [recordings = runtime.state->recordings](std::string_view session_key) {
    if (recordings) {
      // A stop that fails leaves the call's result as it is.
      (void)recordings->stop_active_recording(core::recording::RecordingSelector::owned_by(std::string(session_key)));
    }
  };
}

platform_windows::state::ToolFactories runtime_tool_factories() {
  return platform_windows::state::windows_tool_factories();
}

}  // namespace zor::driver::sdk::runtime
