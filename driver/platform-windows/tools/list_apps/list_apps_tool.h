#pragma once

// The Windows `list_apps` tool: every process that shows a visible titled
// top-level window now, and every installed application (a Start-menu
// shortcut to an executable, or a packaged application) that is not
// running. A running process that belongs to an installed application is
// folded into that application's entry (`running` true, its installed
// identity kept), so one call answers "is X installed?" and "is X running?"
// and gives the `launch_path` that `launch_app` takes unchanged.
//
// The call never refuses and never reports an error: every failure below it
// (a failed enumeration, a process snapshot that cannot be taken, a
// catalogue that lost parts, a blocking step that ends without an answer)
// gives a shorter list, and the text always begins with the count line.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "lib/single_flight/single_flight.h"
#include "driver/core/tool/tool.h"
#include "driver/platform-windows/uia/worker.h"
#include "driver/platform-windows/win32/installed_apps.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::state {
struct ToolMaterials;
}  // namespace zor::driver::platform_windows::state

namespace zor::driver::platform_windows::tools::list_apps {

// The tool's local definition, built on first use and shared for the life
// of the process.
const core::tool::ToolDefinition& list_apps_definition();

// One running process as the listing sees it: its id and, when it could be
// opened and has them, its package family name and application user model
// id (an empty answer counts as none).
struct RunningProcess {
  std::uint32_t pid = 0;
  std::optional<std::string> family_name;
  std::optional<std::string> aumid;
};

// The application entries in final order: one running entry per process
// (matched to a catalogue entry by AUMID, else by a family name naming
// exactly one "uwp" entry, else by executable file name through the index of
// "desktop" entries' `launch_path` file names, ASCII case ignored), then
// every catalogue entry that no running process matched. `names` maps a pid
// to its executable file name; `foreground_pid` is 0 for none.
std::vector<Json> fold_app_list(const std::vector<RunningProcess>& running, std::uint32_t foreground_pid,
                                const std::unordered_map<std::uint32_t, std::string>& names,
                                const std::vector<win32::InstalledAppEntry>& catalogue);

// What a call stands on. The gate is the package scan's (null: the
// process-wide one); `start_thread` starts the scan thread (empty: a
// detached thread); `collect` replaces the blocking step's body (tests make
// it throw); empty: `collect_app_list`.
struct ListAppsEnv {
  platform::Platform* platform = nullptr;
  std::shared_ptr<single_flight::SingleFlight> gate;
  uia::UiaThreadStart start_thread;
  std::function<std::vector<Json>(const ListAppsEnv&)> collect;
};

// The whole listing, blocking: the running set from the visible titled
// top-level windows (each pid once, where its first window stands), the
// foreground pid, the process snapshot, the catalogue (which may wait 4 s
// for the packaged scan), one identity probe per running process, and the
// fold.
std::vector<Json> collect_app_list(const ListAppsEnv& env);

// The text (count line and one line per running entry) and the structured
// content (`apps`, then `processes`) over the entries.
contract::ToolResult compose_list_apps_result(std::vector<Json> apps);

contract::ToolResult list_apps_run(const ListAppsEnv& env, const core::tool::CallContext& context);

class ListAppsTool final : public core::tool::Tool {
 public:
  explicit ListAppsTool(ListAppsEnv env) : env_(std::move(env)) {}

  const core::tool::ToolDefinition& definition() const override { return list_apps_definition(); }
  contract::ToolResult call(const core::tool::CallContext& context, Json) const override {
    return list_apps_run(env_, context);
  }

 private:
  ListAppsEnv env_;
};

// The build's factory (it needs the desktop). The application listing holds
// nothing of the driver's state; its package scan goes through the process-wide
// gate.
std::unique_ptr<core::tool::Tool> make_list_apps_tool(const state::ToolMaterials& materials);

}  // namespace zor::driver::platform_windows::tools::list_apps
