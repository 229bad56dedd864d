#pragma once

// STAND-INs the runtime works with until their owners exist, each replaced
// by its own module:
//  - `call_tool_gated`, the runtime's way into its tools until it carries
//    a driver context for the core's gated entry
//    (`core::pipeline::call_tool_gated`): the core's gate
//    (`pass_runtime_gate`: the byte, the last-call stamp, the shared hold),
//    the session authorization's current state as the one check of the
//    call, the lookup ("Unknown tool: " + name) and the tool's `call`,
//    then, for `end_session`, the stop of its session's recording;
//  - `drop_runtime_snapshots`, the snapshot store's removal of a runtime's
//    entry (nothing is kept per runtime yet);
//  - the `end_session` tool, which ends the call's session in the session
//    registry and answers {"session", "active": false}.
// The `get_screen_size` stand-in it registers is the Windows tools' own
// (`platform-windows/tools/screen_size_stand_in.h`).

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

// Nothing when the runtime is shut down; otherwise the call's result.
std::optional<core::tool::ToolResult> call_tool_gated(
    EmbeddedRuntime& runtime, std::string_view tool_name, Json arguments,
    std::shared_ptr<const core::authz::SessionAuthorizationContext> context, std::stop_token stop);

// Stops the recording of a runtime session key through the runtime's
// recording manager (what an `end_session` call does whatever its outcome).
core::pipeline::SessionRecordingStop runtime_recording_stop(EmbeddedRuntime& runtime);

void drop_runtime_snapshots(std::string_view identity);

// The Windows tools built so far, and the runtime's stand-in tools for the
// names none of them serves.
platform_windows::state::ToolFactories runtime_tool_factories(core::session::SessionRegistry& sessions);

}  // namespace zor::driver::sdk::runtime
