#include "driver/core/history/capability_ids.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace zor::driver::core::history {
namespace {

struct Row {
  std::string_view tool;
  std::span<const std::string_view> ids;
};

template <std::size_t N>
using Ids = std::array<std::string_view, N>;

// Lists of more than one identifier.
constexpr Ids<3> kCheckPermissions = {"system.permissions.tcc", "system.permissions.tcc.accessibility",
                                      "system.permissions.tcc.screen_recording"};
constexpr Ids<4> kDoubleClick = {"input.pointer.click", "input.pointer.click.left", "input.pointer.click.double",
                                 "accessibility.element_tokens"};
constexpr Ids<2> kAccessibilityTree = {"accessibility.tree", "accessibility.tree.structured"};
constexpr Ids<7> kWindowState = {
    "accessibility.window_state",   "accessibility.tree", "accessibility.tree.structured", "accessibility.tree.bounded",
    "accessibility.element_tokens", "screen.capture",     "screen.capture.window"};
constexpr Ids<3> kRightClick = {"input.pointer.click", "input.pointer.click.right", "accessibility.element_tokens"};
constexpr Ids<2> kTypedValue = {"input.keyboard.type", "accessibility.element_tokens"};
constexpr Ids<3> kZoom = {"screen.capture", "screen.capture.window", "screen.capture.region"};

// Single identifiers.
constexpr Ids<1> kDisplayVirtual = {"display.virtual"};
constexpr Ids<1> kWindowActivate = {"window.activate"};
constexpr Ids<1> kBrowserClick = {"browser.input.click"};
constexpr Ids<1> kBrowserDialog = {"browser.dialog"};
constexpr Ids<1> kBrowserDownload = {"browser.download"};
constexpr Ids<1> kBrowserMotion = {"browser.motion.policy"};
constexpr Ids<1> kBrowserNavigate = {"browser.navigate"};
constexpr Ids<1> kBrowserPointer = {"browser.input.pointer"};
constexpr Ids<1> kBrowserPrepare = {"browser.prepare"};
constexpr Ids<1> kBrowserSelect = {"browser.input.select"};
constexpr Ids<1> kBrowserFiles = {"browser.input.files"};
constexpr Ids<1> kBrowserType = {"browser.input.type"};
constexpr Ids<1> kUpdateCheck = {"driver.update_check"};
constexpr Ids<1> kWindowDebug = {"window.debug_info"};
constexpr Ids<1> kCursorState = {"agent_cursor.state"};
constexpr Ids<1> kBrowserState = {"browser.state"};
constexpr Ids<1> kConfigRead = {"system.config.read"};
constexpr Ids<1> kGuide = {"driver.guide"};
constexpr Ids<1> kRecordingState = {"recording.state"};
constexpr Ids<1> kHistoryQuery = {"history.query"};
constexpr Ids<1> kHistoryStatus = {"history.status"};
constexpr Ids<1> kExtensionInstall = {"extension.install"};
constexpr Ids<1> kInstallDependency = {"recording.install_dependency"};
constexpr Ids<1> kAppKill = {"app.kill"};
constexpr Ids<1> kAppLaunch = {"app.launch"};
constexpr Ids<1> kAppList = {"app.list"};
constexpr Ids<1> kWindowList = {"window.list"};
constexpr Ids<1> kPointerButton = {"input.pointer.button"};
constexpr Ids<1> kPointerDrag = {"input.pointer.drag"};
constexpr Ids<1> kPageAction = {"page.action"};
constexpr Ids<1> kVisualRegions = {"screen.perception.visual_regions"};
constexpr Ids<1> kProbe = {"driver.probe"};
constexpr Ids<1> kReplay = {"recording.replay"};
constexpr Ids<1> kScript = {"input.script"};
constexpr Ids<1> kBatch = {"input.batch"};
constexpr Ids<1> kCursorBadge = {"agent_cursor.set_badge"};
constexpr Ids<1> kCursorEnabled = {"agent_cursor.set_enabled"};
constexpr Ids<1> kCursorMotion = {"agent_cursor.set_motion"};
constexpr Ids<1> kCursorTheme = {"agent_cursor.set_theme"};
constexpr Ids<1> kConfigWrite = {"system.config.write"};
constexpr Ids<1> kWindowFrame = {"window.frame.set"};
constexpr Ids<1> kRecordingStart = {"recording.start"};
constexpr Ids<1> kRecordingStop = {"recording.stop"};

// One row per tool, sorted by name as bytes (checked below) so a lookup is a
// binary search. Tools it does not name (click, drag, scroll, hotkey,
// press_key, type_text, move_cursor, invoke_menu among them) have none.
constexpr std::array kBuiltin = std::to_array<Row>({
    {"agent_display", kDisplayVirtual},
    {"bring_to_front", kWindowActivate},
    {"browser_click", kBrowserClick},
    {"browser_dialog", kBrowserDialog},
    {"browser_download", kBrowserDownload},
    {"browser_motion_policy", kBrowserMotion},
    {"browser_navigate", kBrowserNavigate},
    {"browser_pointer", kBrowserPointer},
    {"browser_prepare", kBrowserPrepare},
    {"browser_select", kBrowserSelect},
    {"browser_set_input_files", kBrowserFiles},
    {"browser_type", kBrowserType},
    {"check_for_update", kUpdateCheck},
    {"check_permissions", kCheckPermissions},
    {"debug_window_info", kWindowDebug},
    {"double_click", kDoubleClick},
    {"get_accessibility_tree", kAccessibilityTree},
    {"get_agent_cursor_state", kCursorState},
    {"get_browser_state", kBrowserState},
    {"get_config", kConfigRead},
    {"get_guide", kGuide},
    {"get_recording_state", kRecordingState},
    {"get_window_state", kWindowState},
    {"history_query", kHistoryQuery},
    {"history_status", kHistoryStatus},
    {"install_extension", kExtensionInstall},
    {"install_ffmpeg", kInstallDependency},
    {"kill_app", kAppKill},
    {"launch_app", kAppLaunch},
    {"list_apps", kAppList},
    {"list_windows", kWindowList},
    {"mouse_button_down", kPointerButton},
    {"mouse_button_up", kPointerButton},
    {"mouse_drag", kPointerDrag},
    {"page", kPageAction},
    {"parallel_mouse_drag", kPointerDrag},
    {"parse_visual_regions", kVisualRegions},
    {"probe", kProbe},
    {"replay_trajectory", kReplay},
    {"right_click", kRightClick},
    {"run_script", kScript},
    {"run_steps", kBatch},
    {"set_agent_cursor_badge", kCursorBadge},
    {"set_agent_cursor_enabled", kCursorEnabled},
    {"set_agent_cursor_motion", kCursorMotion},
    {"set_agent_cursor_theme", kCursorTheme},
    {"set_config", kConfigWrite},
    {"set_value", kTypedValue},
    {"set_window_frame", kWindowFrame},
    {"start_recording", kRecordingStart},
    {"stop_recording", kRecordingStop},
    {"type_text_chars", kTypedValue},
    {"zoom", kZoom},
});
static_assert(kBuiltin.size() == 53);
static_assert(std::ranges::is_sorted(kBuiltin, {}, &Row::tool));
static_assert(std::ranges::adjacent_find(kBuiltin, {}, &Row::tool) == kBuiltin.end());

// Lists are shared, immutable once registered: a lookup copies the pointer
// under the lock and the list after it.
using List = std::shared_ptr<const std::vector<std::string>>;

struct Registered {
  std::shared_mutex mutex;
  std::map<std::string, List, std::less<>> lists;
};

Registered& registered() {
  static Registered table;
  return table;
}

}  // namespace

std::span<const std::string_view> builtin_tool_capability_ids(std::string_view tool) {
  const auto found = std::ranges::lower_bound(kBuiltin, tool, {}, &Row::tool);
  return found != kBuiltin.end() && found->tool == tool ? found->ids : std::span<const std::string_view>{};
}

std::vector<std::string> tool_capability_ids(std::string_view tool) {
  List list;
  {
    Registered& table = registered();
    std::shared_lock lock(table.mutex);
    if (auto found = table.lists.find(tool); found != table.lists.end()) {
      list = found->second;
    }
  }
  if (list) {
    return *list;
  }
  const auto ids = builtin_tool_capability_ids(tool);
  return {ids.begin(), ids.end()};
}

void register_tool_capability_ids(std::string tool, std::vector<std::string> ids) {
  // The map node is made before the lock is taken, so nothing under it
  // allocates; the replaced list is released after it.
  std::map<std::string, List, std::less<>> staging;
  staging.emplace(std::move(tool), std::make_shared<const std::vector<std::string>>(std::move(ids)));
  auto node = staging.extract(staging.begin());
  Registered& table = registered();
  std::unique_lock lock(table.mutex);
  if (auto found = table.lists.find(node.key()); found != table.lists.end()) {
    found->second.swap(node.mapped());
  } else {
    table.lists.insert(std::move(node));
  }
  lock.unlock();
}

}  // namespace zor::driver::core::history
