#pragma once

// The factories of the driver core's tools in a Windows build: each makes a
// core tool over what the build made for it. They live here, not in the
// core's tool folders, because the build's materials are the Windows
// build's (the core does not see them).

#include <memory>

#include "driver/core/tool/tool.h"
#include "driver/platform-windows/state/tool_materials.h"

namespace zor::driver::platform_windows::state {

// Both clipboard tools share the build's one backend (each needs the
// clipboard backend).
std::unique_ptr<core::tool::Tool> make_clipboard_read_tool(const ToolMaterials& materials);
std::unique_ptr<core::tool::Tool> make_clipboard_write_tool(const ToolMaterials& materials);

// The health report over the build's Windows provider (it needs the health
// provider and the clock).
std::unique_ptr<core::tool::Tool> make_health_report_tool(const ToolMaterials& materials);

// The verification observes through the two registered window tools,
// `list_windows` and `get_window_state`, made before it (it needs them and
// the clock).
std::unique_ptr<core::tool::Tool> make_verify_state_tool(const ToolMaterials& materials);

// The recording tools over the build's one recorder (each needs the
// recorder, and uses the session registry and the desktop's pointer when
// the build has them).
std::unique_ptr<core::tool::Tool> make_start_recording_tool(const ToolMaterials& materials);
std::unique_ptr<core::tool::Tool> make_stop_recording_tool(const ToolMaterials& materials);
std::unique_ptr<core::tool::Tool> make_get_recording_state_tool(const ToolMaterials& materials);
// The replay finds the registry through the shared cell (it needs it).
std::unique_ptr<core::tool::Tool> make_replay_trajectory_tool(const ToolMaterials& materials);
// The ffmpeg installer holds nothing; its programs are the host's children.
std::unique_ptr<core::tool::Tool> make_install_ffmpeg_tool(const ToolMaterials& materials);

// The session tools hold only the build's session registry (each needs it).
std::unique_ptr<core::tool::Tool> make_start_session_tool(const ToolMaterials& materials);
std::unique_ptr<core::tool::Tool> make_get_session_tool(const ToolMaterials& materials);
std::unique_ptr<core::tool::Tool> make_list_sessions_tool(const ToolMaterials& materials);
std::unique_ptr<core::tool::Tool> make_end_session_tool(const ToolMaterials& materials);

// The guide holds nothing but the embedded texts.
std::unique_ptr<core::tool::Tool> make_get_guide_tool(const ToolMaterials& materials);

// The batch finds its registry and the driver context its steps run under
// through the build's shared cell (it needs the shared cell).
std::unique_ptr<core::tool::Tool> make_run_steps_tool(const ToolMaterials& materials);

// The script tool reaches the finished registry and the runtime's driver
// context through the shared cell (it needs it); its engine helper is the
// one beside the program. The build leaves it out while a switch turns it
// off.
std::unique_ptr<core::tool::Tool> make_run_script_tool(const ToolMaterials& materials);

}  // namespace zor::driver::platform_windows::state
