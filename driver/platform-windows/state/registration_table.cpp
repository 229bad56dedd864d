#include "driver/platform-windows/state/registration_table.h"

#include <array>

#include "driver/platform-windows/state/core_tools.h"
#include "driver/platform-windows/tools/accessibility_tree/accessibility_tree_tool.h"
#include "driver/platform-windows/tools/bring_to_front/bring_to_front_tool.h"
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

namespace t = tools;
using enum RegistrationPhase;
using H = ToolHolds;
using enum ToolNeed;

constexpr bool kWrapped = true;
constexpr bool kDirect = false;

// name, step, what it holds, what it needs, what it uses, wrapped, factory.
constexpr std::array<ToolRegistration, 49> kToolRegistrations{{
    // Before the clipboard backend exists: the applications and windows,
    // then the input tools (the keyboard tools after the click they run).
    {"list_apps", before_clipboard, H::nothing, {desktop}, {}, kDirect, &t::list_apps::make_list_apps_tool},
    {"list_windows", before_clipboard, H::nothing, {desktop}, {}, kDirect, &t::list_windows::make_list_windows_tool},
    {"get_window_state", before_clipboard, H::driver_state, {desktop, driver_state}, {}, kDirect,
     &t::window_state::make_get_window_state_tool},
    {"verify_state", before_clipboard, H::verification_backend, {clock, window_tools}, {}, kDirect,
     &make_verify_state_tool},
    {"launch_app", before_clipboard, H::nothing, {desktop}, {}, kDirect, &t::launch_app::make_launch_app_tool},
    {"kill_app", before_clipboard, H::nothing, {desktop}, {}, kDirect, &t::kill_app::make_kill_app_tool},
    {"bring_to_front", before_clipboard, H::nothing, {desktop}, {}, kWrapped,
     &t::bring_to_front::make_bring_to_front_tool},
    {"set_window_frame", before_clipboard, H::nothing, {desktop}, {}, kDirect,
     &t::set_window_frame::make_set_window_frame_tool},
    {"invoke_menu", before_clipboard, H::nothing, {desktop}, {}, kDirect, &t::invoke_menu::make_invoke_menu_tool},
    {"debug_window_info", before_clipboard, H::nothing, {desktop}, {}, kDirect,
     &t::debug_window_info::make_debug_window_info_tool},
    {"click", before_clipboard, H::driver_state, {desktop, driver_state}, {}, kWrapped, &t::click::make_click_tool},
    {"double_click", before_clipboard, H::driver_state, {desktop, driver_state}, {}, kWrapped,
     &t::pointer_clicks::make_double_click_tool},
    {"right_click", before_clipboard, H::driver_state, {desktop, driver_state}, {}, kWrapped,
     &t::pointer_clicks::make_right_click_tool},
    {"drag", before_clipboard, H::driver_state, {desktop}, {driver_state}, kWrapped, &t::drag::make_drag_tool},
    {"type_text", before_clipboard, H::driver_state, {desktop}, {driver_state, click_tool}, kWrapped,
     &t::type_text::make_type_text_tool},
    {"press_key", before_clipboard, H::driver_state, {desktop}, {driver_state, click_tool}, kWrapped,
     &t::press_key::make_press_key_tool},
    {"hotkey", before_clipboard, H::driver_state, {desktop}, {driver_state, click_tool}, kWrapped,
     &t::hotkey::make_hotkey_tool},
    {"set_value", before_clipboard, H::driver_state, {desktop, driver_state}, {}, kWrapped,
     &t::set_value::make_set_value_tool},
    {"scroll", before_clipboard, H::driver_state, {desktop, driver_state}, {}, kWrapped, &t::scroll::make_scroll_tool},

    // After the clipboard backend: the clipboard, the screen, the cursors,
    // the reports, the configuration, the tree, the zoom and the page.
    {"clipboard_read", after_clipboard, H::clipboard_backend, {clipboard_backend}, {}, kDirect,
     &make_clipboard_read_tool},
    {"clipboard_write", after_clipboard, H::clipboard_backend, {clipboard_backend}, {}, kDirect,
     &make_clipboard_write_tool},
    {"get_screen_size", after_clipboard, H::nothing, {desktop}, {}, kDirect,
     &t::desktop_state::make_get_screen_size_tool},
    {"get_desktop_state", after_clipboard, H::driver_state, {desktop, driver_state}, {}, kDirect,
     &t::desktop_state::make_get_desktop_state_tool},
    {"get_cursor_position", after_clipboard, H::nothing, {desktop}, {}, kDirect,
     &t::cursor_position::make_get_cursor_position_tool},
    {"move_cursor", after_clipboard, H::driver_state, {desktop, driver_state}, {}, kDirect,
     &t::cursor_position::make_move_cursor_tool},
    {"set_agent_cursor_enabled", after_clipboard, H::driver_state, {driver_state}, {}, kDirect,
     &t::cursor_tools::make_set_agent_cursor_enabled_tool},
    {"set_agent_cursor_motion", after_clipboard, H::nothing, {driver_state}, {}, kDirect,
     &t::cursor_tools::make_set_agent_cursor_motion_tool},
    {"get_agent_cursor_state", after_clipboard, H::driver_state, {driver_state}, {}, kDirect,
     &t::cursor_tools::make_get_agent_cursor_state_tool},
    {"set_agent_cursor_theme", after_clipboard, H::driver_state, {driver_state}, {}, kDirect,
     &t::cursor_tools::make_set_agent_cursor_theme_tool},
    {"set_agent_cursor_badge", after_clipboard, H::nothing, {driver_state}, {}, kDirect,
     &t::cursor_tools::make_set_agent_cursor_badge_tool},
    {"check_permissions", after_clipboard, H::nothing, {desktop}, {}, kDirect,
     &t::check_permissions::make_check_permissions_tool},
    {"health_report", after_clipboard, H::health_provider, {health_provider, clock}, {}, kDirect,
     &make_health_report_tool},
    {"get_config", after_clipboard, H::driver_state, {driver_state, live_config}, {}, kDirect,
     &t::config::make_get_config_tool},
    {"set_config", after_clipboard, H::driver_state, {driver_state, live_config}, {}, kDirect,
     &t::config::make_set_config_tool},
    {"get_accessibility_tree", after_clipboard, H::nothing, {desktop}, {}, kDirect,
     &t::accessibility_tree::make_get_accessibility_tree_tool},
    {"zoom", after_clipboard, H::driver_state, {desktop, driver_state}, {}, kDirect, &t::zoom::make_zoom_tool},
    {"page", after_clipboard, H::page_backend, {desktop}, {}, kDirect, &t::page::make_page_tool},

    // After the browser tools: the recordings, the sessions, the guide and
    // the batch and script tools.
    {"start_recording", after_browser_tools, H::recorder, {recorder}, {session_registry, desktop}, kDirect,
     &make_start_recording_tool},
    {"stop_recording", after_browser_tools, H::recorder, {recorder}, {session_registry, desktop}, kDirect,
     &make_stop_recording_tool},
    {"get_recording_state", after_browser_tools, H::recorder, {recorder}, {session_registry, desktop}, kDirect,
     &make_get_recording_state_tool},
    {"replay_trajectory", after_browser_tools, H::shared_cell, {shared_cell}, {}, kDirect,
     &make_replay_trajectory_tool},
    {"install_ffmpeg", after_browser_tools, H::nothing, {}, {desktop}, kDirect, &make_install_ffmpeg_tool},
    {"start_session", after_browser_tools, H::nothing, {session_registry}, {}, kDirect, &make_start_session_tool},
    {"get_session", after_browser_tools, H::nothing, {session_registry}, {}, kDirect, &make_get_session_tool},
    {"list_sessions", after_browser_tools, H::nothing, {session_registry}, {}, kDirect, &make_list_sessions_tool},
    {"end_session", after_browser_tools, H::nothing, {session_registry}, {}, kDirect, &make_end_session_tool},
    {"get_guide", after_browser_tools, H::nothing, {}, {}, kDirect, &make_get_guide_tool},
    {"run_steps", after_browser_tools, H::shared_cell, {shared_cell}, {}, kDirect, &make_run_steps_tool},
    {"run_script", after_browser_tools, H::shared_cell, {shared_cell}, {}, kDirect, &make_run_script_tool},
}};

}  // namespace

std::string_view tool_holds_name(ToolHolds holds) {
  switch (holds) {
    case ToolHolds::nothing:
      return "nothing";
    case ToolHolds::driver_state:
      return "driver_state";
    case ToolHolds::verification_backend:
      return "verification_backend";
    case ToolHolds::clipboard_backend:
      return "clipboard_backend";
    case ToolHolds::health_provider:
      return "health_provider";
    case ToolHolds::page_backend:
      return "page_backend";
    case ToolHolds::recorder:
      return "recorder";
    case ToolHolds::shared_cell:
      return "shared_cell";
  }
  return "nothing";
}

std::string_view tool_need_name(ToolNeed need) {
  switch (need) {
    case desktop:
      return "desktop";
    case driver_state:
      return "driver_state";
    case live_config:
      return "live_config";
    case clipboard_backend:
      return "clipboard_backend";
    case health_provider:
      return "health_provider";
    case clock:
      return "clock";
    case session_registry:
      return "session_registry";
    case recorder:
      return "recorder";
    case shared_cell:
      return "shared_cell";
    case window_tools:
      return "window_tools";
    case click_tool:
      return "click_tool";
  }
  return "desktop";
}

bool has_need(const ToolMaterials& materials, ToolNeed need) {
  switch (need) {
    case desktop:
      return materials.platform != nullptr;
    case driver_state:
      return materials.state != nullptr;
    case live_config:
      return materials.state != nullptr && materials.state->live_config != nullptr;
    case clipboard_backend:
      return materials.clipboard != nullptr;
    case health_provider:
      return materials.health_provider != nullptr;
    case clock:
      return materials.clock != nullptr;
    case session_registry:
      return materials.sessions != nullptr;
    case recorder:
      return materials.recorder != nullptr;
    case shared_cell:
      return materials.shared_cell != nullptr;
    case window_tools:
      return materials.registry != nullptr && materials.registry->shared("list_windows") != nullptr &&
             materials.registry->shared("get_window_state") != nullptr;
    case click_tool:
      return materials.registry != nullptr && materials.registry->shared("click") != nullptr;
  }
  return false;
}

std::span<const ToolRegistration> tool_registration_table() { return kToolRegistrations; }

std::unique_ptr<core::tool::Tool> make_registered_tool(const ToolRegistration& entry, const ToolMaterials& materials) {
  if (entry.make == nullptr) return nullptr;
  for (std::size_t index = 0; index < kToolNeedCount; ++index) {
    const auto need = static_cast<ToolNeed>(index);
    if (entry.needs.contains(need) && !has_need(materials, need)) return nullptr;
  }
  return entry.make(materials);
}

const ToolFactories& windows_tool_factories() {
  static const auto* factories = [] {
    auto* made = new ToolFactories;
    for (const ToolRegistration& entry : kToolRegistrations) {
      made->emplace(std::string(entry.name),
                    [&entry](const ToolMaterials& materials) { return make_registered_tool(entry, materials); });
    }
    return made;
  }();
  return *factories;
}

}  // namespace zor::driver::platform_windows::state
