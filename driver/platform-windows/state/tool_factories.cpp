#include "driver/platform-windows/state/registration_table.h"

#include "driver/core/clipboard/tools.h"
#include "driver/core/expectation/verify_state.h"
#include "driver/core/guide/get_guide.h"
#include "driver/core/health/health_report_tool.h"
#include "driver/core/page/page_tool.h"
#include "driver/core/recording/recording_tools.h"
#include "driver/core/recording/replay.h"
#include "driver/core/recording/ffmpeg_install.h"
#include "driver/core/script/run_script_tool.h"
#include "driver/platform-windows/tools/accessibility_tree/accessibility_tree_tool.h"
#include "driver/platform-windows/tools/bring_to_front/bring_to_front_tool.h"
#include "driver/core/session/session_tools.h"
#include "driver/core/steps/run_steps_tool.h"
#include "driver/platform-windows/tools/check_permissions/check_permissions_tool.h"
#include "driver/platform-windows/tools/click/click_tool.h"
#include "driver/platform-windows/tools/config/config_tools.h"
#include "driver/platform-windows/tools/cursor_position/cursor_position_tools.h"
#include "driver/platform-windows/tools/cursor_tools/cursor_tools.h"
#include "driver/platform-windows/tools/debug_window_info/debug_window_info_tool.h"
#include "driver/platform-windows/tools/desktop_state/desktop_state_tools.h"
#include "driver/platform-windows/tools/drag/drag_tool.h"
#include "driver/platform-windows/tools/hotkey/hotkey_tool.h"
#include "driver/platform-windows/tools/invoke_menu/invoke_menu_tool.h"
#include "driver/platform-windows/tools/kill_app/kill_app_tool.h"
#include "driver/platform-windows/tools/launch_app/launch_app_tool.h"
#include "driver/platform-windows/tools/list_apps/list_apps_tool.h"
#include "driver/platform-windows/tools/list_windows/list_windows_tool.h"
#include "driver/platform-windows/tools/page/windows_page_backend.h"
#include "driver/platform-windows/tools/pointer_clicks/pointer_click_tools.h"
#include "driver/platform-windows/tools/press_key/press_key_tool.h"
#include "driver/platform-windows/tools/scroll/scroll_tool.h"
#include "driver/platform-windows/tools/set_value/set_value_tool.h"
#include "driver/platform-windows/tools/set_window_frame/set_window_frame_tool.h"
#include "driver/platform-windows/tools/type_text/type_text_tool.h"
#include "driver/platform-windows/tools/window_state/get_window_state_tool.h"
#include "driver/platform-windows/tools/zoom/zoom_tool.h"

namespace zor::driver::platform_windows::state {

namespace {

// A recording tool over the build's recorder, its session registry and its
// desktop's pointer; the video backend is the process's registered one.
template <class RecordingTool>
std::unique_ptr<core::tool::Tool> make_recording_tool(const ToolMaterials& materials) {
  if (!materials.recorder) return nullptr;
  auto env = std::make_shared<core::recording::RecordingToolsEnv>();
  env->recorder = materials.recorder;
  env->sessions = materials.sessions;
  env->input = materials.platform != nullptr ? &materials.platform->input() : nullptr;
  // The ffmpeg search of the install tool: the host's children, the
  // process's environment and file system.
  env->find_ffmpeg = []() -> std::optional<std::string> {
    if (auto found = core::recording::find_ffmpeg()) return found->string();
    return std::nullopt;
  };
  return std::make_unique<RecordingTool>(std::move(env));
}

}  // namespace

// One entry per tool that exists; a tool's own module adds its line here
// when it is built.
const ToolFactories& windows_tool_factories() {
  static const auto* factories = new ToolFactories{
      // Both clipboard tools share the build's one backend.
      {"clipboard_read",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.clipboard) return nullptr;
         return std::make_unique<core::clipboard::ClipboardReadTool>(materials.clipboard);
       }},
      {"clipboard_write",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.clipboard) return nullptr;
         return std::make_unique<core::clipboard::ClipboardWriteTool>(materials.clipboard);
       }},
      // Row 37: the page tool over the build's one Windows page backend.
      {"page",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.platform) return nullptr;
         return std::make_unique<core::page::PageTool>(
             std::make_shared<tools::page::WindowsPageBackend>(*materials.platform));
       }},
      {"click",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.platform || !materials.state) return nullptr;
         tools::click::ClickEnv env;
         env.platform = materials.platform;
         env.state = materials.state;
         return std::make_unique<tools::click::ClickTool>(std::move(env));
       }},
      // Rows 12 and 13: the double and right clicks hold the platform and
      // the driver state, as the click does; both are wrapped by the build.
      {"double_click",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.platform || !materials.state) return nullptr;
         return std::make_unique<tools::pointer_clicks::DoubleClickTool>(
             tools::pointer_clicks::PointerClickEnv{materials.platform, materials.state, {}});
       }},
      {"right_click",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.platform || !materials.state) return nullptr;
         return std::make_unique<tools::pointer_clicks::RightClickTool>(
             tools::pointer_clicks::PointerClickEnv{materials.platform, materials.state, {}});
       }},
      // Row 14: the drag holds the driver state (snapshot scales, the cursor
      // registry) and the desktop's one touch device.
      {"drag",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.platform) return nullptr;
         tools::drag::DragEnv env;
         env.platform = materials.platform;
         env.state = materials.state;
         return std::make_unique<tools::drag::DragTool>(std::move(env));
       }},
      // The click it runs before the keys of a px call is row 11's, already
      // registered when row 17 is made.
      {"hotkey",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.platform) return nullptr;
         tools::hotkey::HotkeyEnv env;
         env.platform = materials.platform;
         env.state = materials.state;
         env.click_tool = [click = tools::registered_click_tool(materials.registry)] { return click; };
         return std::make_unique<tools::hotkey::HotkeyTool>(std::move(env));
       }},

      // Row 16: the focusing clicks it runs are row 11's, like the hotkey's.
      {"press_key",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.platform) return nullptr;
         tools::press_key::PressKeyEnv env;
         env.platform = materials.platform;
         env.state = materials.state;
         env.click_tool = [click = tools::registered_click_tool(materials.registry)] { return click; };
         return std::make_unique<tools::press_key::PressKeyTool>(std::move(env));
       }},
      // Row 15: the focusing click of a px call is row 11's, like the hotkey's.
      {"type_text",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.platform) return nullptr;
         tools::type_text::TypeTextEnv env;
         env.platform = materials.platform;
         env.state = materials.state;
         env.click_tool = [click = tools::registered_click_tool(materials.registry)] { return click; };
         return std::make_unique<tools::type_text::TypeTextTool>(std::move(env));
       }},

      // Row 18: the value write holds the driver state (its snapshot store);
      // the build puts it behind the window-target check.
      {"set_value",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.platform || !materials.state) return nullptr;
         tools::set_value::SetValueEnv env;
         env.platform = materials.platform;
         env.state = materials.state;
         return std::make_unique<tools::set_value::SetValueTool>(std::move(env));
       }},

      // Row 19: the scroll holds the driver state (its element tokens); the
      // build puts it behind the window-target check.
      {"scroll",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.platform || !materials.state) return nullptr;
         tools::scroll::ScrollEnv env;
         env.platform = materials.platform;
         env.state = materials.state;
         return std::make_unique<tools::scroll::ScrollTool>(std::move(env));
       }},

      // The cursor position tools (rows 24 and 25) and the permission
      // report (row 31).
      {"get_cursor_position",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.platform) return nullptr;
         return std::make_unique<tools::cursor_position::GetCursorPositionTool>(*materials.platform);
       }},
      {"move_cursor",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.platform || !materials.state) return nullptr;
         return std::make_unique<tools::cursor_position::MoveCursorTool>(
             tools::cursor_position::MoveCursorEnv{materials.platform, materials.state});
       }},
      // The agent cursor tools (rows 26 to 30) over the driver state's
      // cursor registry and the process's overlay.
      {"set_agent_cursor_enabled",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.state) return nullptr;
         return tools::cursor_tools::make_cursor_tool("set_agent_cursor_enabled", {nullptr, materials.state->cursor_registry, {}});
       }},
      {"set_agent_cursor_motion",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.state) return nullptr;
         return tools::cursor_tools::make_cursor_tool("set_agent_cursor_motion", {nullptr, materials.state->cursor_registry, {}});
       }},
      {"get_agent_cursor_state",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.state) return nullptr;
         return tools::cursor_tools::make_cursor_tool("get_agent_cursor_state", {nullptr, materials.state->cursor_registry, {}});
       }},
      {"set_agent_cursor_theme",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.state) return nullptr;
         return tools::cursor_tools::make_cursor_tool("set_agent_cursor_theme", {nullptr, materials.state->cursor_registry, {}});
       }},
      {"set_agent_cursor_badge",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.state) return nullptr;
         return tools::cursor_tools::make_cursor_tool("set_agent_cursor_badge", {nullptr, materials.state->cursor_registry, {}});
       }},
      {"check_permissions",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.platform) return nullptr;
         return std::make_unique<tools::check_permissions::CheckPermissionsTool>(*materials.platform);
       }},

      // Row 32: the health report over the build's Windows provider.
      {"health_report",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.health_provider || materials.clock == nullptr) return nullptr;
         return std::make_unique<core::health::HealthReportTool>(
             core::health::HealthReportEnv{materials.health_provider, materials.clock, nullptr});
       }},

      // The desktop observation tools: the screen's size (row 22) and the
      // whole-desktop capture (row 23, holding the driver state).
      {"get_screen_size",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.platform) return nullptr;
         return std::make_unique<tools::desktop_state::GetScreenSizeTool>(*materials.platform);
       }},
      {"get_desktop_state",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.platform || !materials.state) return nullptr;
         return std::make_unique<tools::desktop_state::GetDesktopStateTool>(
             tools::desktop_state::DesktopStateEnv{materials.platform, materials.state});
       }},

      // Row 1: the application listing holds nothing of the driver's state;
      // its package scan goes through the process-wide gate.
      {"list_apps",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.platform) return nullptr;
         tools::list_apps::ListAppsEnv env;
         env.platform = materials.platform;
         return std::make_unique<tools::list_apps::ListAppsTool>(std::move(env));
       }},
      // Row 2: the window listing holds nothing of the driver's state.
      {"list_windows",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.platform) return nullptr;
         tools::list_windows::ListWindowsEnv env;
         env.platform = materials.platform;
         return std::make_unique<tools::list_windows::ListWindowsTool>(std::move(env));
       }},
      // Row 5: the launch holds nothing of the driver's state; its gates, the
      // foreground lock and the token are the process-wide ones.
      {"launch_app",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.platform) return nullptr;
         tools::launch_app::LaunchAppEnv env;
         env.platform = materials.platform;
         env.clock = &materials.platform->clock();
         return std::make_unique<tools::launch_app::LaunchAppTool>(std::move(env));
       }},
      // Row 6: the termination holds nothing of the driver's state; its
      // identity hook answers the pipeline's process fingerprints.
      {"kill_app",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.platform) return nullptr;
         return std::make_unique<tools::kill_app::KillAppTool>(*materials.platform);
       }},
      // Row 3: the window read holds the driver state (snapshot store,
      // capture settings, capture registry).
      {"get_window_state",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.platform || !materials.state) return nullptr;
         tools::window_state::GetWindowStateEnv env;
         env.platform = materials.platform;
         env.state = materials.state;
         return std::make_unique<tools::window_state::GetWindowStateTool>(std::move(env));
       }},

      // Row 4: the verification observes through the two registered window
      // tools (rows 2 and 3), made before it.
      {"verify_state",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (materials.registry == nullptr || materials.clock == nullptr) return nullptr;
         auto list_windows = materials.registry->shared("list_windows");
         auto window_state = materials.registry->shared("get_window_state");
         if (!list_windows || !window_state) return nullptr;
         return std::make_unique<core::expectation::VerifyStateTool>(
             std::make_shared<const core::expectation::WindowToolsObserver>(std::move(list_windows),
                                                                           std::move(window_state)),
             *materials.clock);
       }},

      // Row 7: the activation holds only the platform; the build puts it
      // behind the window-target check.
      {"bring_to_front",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.platform) return nullptr;
         return std::make_unique<tools::bring_to_front::BringToFrontTool>(
             tools::bring_to_front::BringToFrontEnv{materials.platform, {}});
       }},

      // Row 8: registered directly; the job checks the window's owner.
      {"set_window_frame",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.platform) return nullptr;
         return std::make_unique<tools::set_window_frame::SetWindowFrameTool>(
             tools::set_window_frame::SetWindowFrameEnv{materials.platform, {}});
       }},

      // Row 9: registered directly; the call checks the window's owner.
      {"invoke_menu",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.platform) return nullptr;
         return std::make_unique<tools::invoke_menu::InvokeMenuTool>(
             tools::invoke_menu::InvokeMenuEnv{materials.platform, {}});
       }},

      // Row 10: the diagnostic dump holds only the platform.
      {"debug_window_info",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.platform) return nullptr;
         return std::make_unique<tools::debug_window_info::DebugWindowInfoTool>(*materials.platform);
       }},

      // Row 47: the guide holds nothing but the embedded texts.
      {"get_guide",
       [](const ToolMaterials&) -> std::unique_ptr<core::tool::Tool> {
         return std::make_unique<core::guide::GetGuideTool>();
       }},

      // Rows 33 and 34: the configuration tools hold the driver state (its
      // capture settings, their run lock and the cursor registry).
      {"get_config",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.state || !materials.state->live_config) return nullptr;
         return std::make_unique<tools::config::GetConfigTool>(tools::config::ConfigToolsEnv{materials.state});
       }},
      {"set_config",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.state || !materials.state->live_config) return nullptr;
         return std::make_unique<tools::config::SetConfigTool>(tools::config::ConfigToolsEnv{materials.state});
       }},

      // Row 35: the desktop listing holds nothing of the driver's state.
      {"get_accessibility_tree",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.platform) return nullptr;
         tools::accessibility_tree::AccessibilityTreeEnv env;
         env.platform = materials.platform;
         return std::make_unique<tools::accessibility_tree::GetAccessibilityTreeTool>(std::move(env));
       }},

      // Row 36: the zoom holds the driver state (the snapshots' frames and
      // zoom contexts).
      {"zoom",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.platform || !materials.state) return nullptr;
         tools::zoom::ZoomEnv env;
         env.platform = materials.platform;
         env.state = materials.state;
         return std::make_unique<tools::zoom::ZoomTool>(std::move(env));
       }},

      // Row 49: the script tool reaches the finished registry and the
      // runtime's driver context through the shared cell; its engine helper
      // is the one beside the program. The build leaves the row out while a
      // switch turns it off.
      {"run_script",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.shared_cell) return nullptr;
         return std::make_unique<core::script::RunScriptTool>(materials.shared_cell, core::script::ExecutionSettings{});
       }},

      // Rows 38 to 40: the recording tools over the build's one recorder;
      // row 41, the replay, finds the registry through the shared cell.
      {"start_recording",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         return make_recording_tool<core::recording::StartRecordingTool>(materials);
       }},
      {"stop_recording",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         return make_recording_tool<core::recording::StopRecordingTool>(materials);
       }},
      {"get_recording_state",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         return make_recording_tool<core::recording::GetRecordingStateTool>(materials);
       }},
      {"replay_trajectory",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.shared_cell) return nullptr;
         return std::make_unique<core::recording::ReplayTrajectoryTool>(materials.shared_cell);
       }},

      // Row 42: the ffmpeg installer holds nothing; its programs are the
      // host's children.
      {"install_ffmpeg",
       [](const ToolMaterials&) -> std::unique_ptr<core::tool::Tool> {
         return std::make_unique<core::recording::InstallFfmpegTool>();
       }},

      // Rows 43 to 46: the session tools hold only the build's session
      // registry.
      {"start_session",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.sessions) return nullptr;
         return std::make_unique<core::session::StartSessionTool>(*materials.sessions);
       }},
      {"get_session",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.sessions) return nullptr;
         return std::make_unique<core::session::GetSessionTool>(*materials.sessions);
       }},
      {"list_sessions",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.sessions) return nullptr;
         return std::make_unique<core::session::ListSessionsTool>(*materials.sessions);
       }},
      {"end_session",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.sessions) return nullptr;
         return std::make_unique<core::session::EndSessionTool>(*materials.sessions);
       }},

      // Row 48: the batch finds its registry and the driver context its
      // steps run under through the build's shared cell.
      {"run_steps",
       [](const ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
         if (!materials.shared_cell) return nullptr;
         return std::make_unique<core::steps::RunStepsTool>(materials.shared_cell);
       }},
  };
  return *factories;
}

}  // namespace zor::driver::platform_windows::state
