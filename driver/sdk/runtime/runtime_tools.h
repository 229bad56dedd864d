#pragma once

// What the runtime hands its driver state and call sequence: the tools it
// builds and the recording stop an `end_session` call asks for.

#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

#include "common/json.h"
#include "driver/core/authz/session_authorization.h"
#include "driver/core/pipeline/gated.h"
#include "driver/core/session/registry.h"
#include "driver/core/tool/tool.h"
#include "driver/platform-windows/state/registration_table.h"

namespace zor::driver::sdk::runtime {

class EmbeddedRuntime;

// Stops the recording of a runtime session key through the runtime's
// recording manager (what an `end_session` call does whatever its outcome).
core::pipeline::SessionRecordingStop runtime_recording_stop(EmbeddedRuntime& runtime);

// The tools the runtime builds: the Windows driver build's
// (`windows_tool_factories`).
platform_windows::state::ToolFactories runtime_tool_factories();

}  // namespace zor::driver::sdk::runtime
