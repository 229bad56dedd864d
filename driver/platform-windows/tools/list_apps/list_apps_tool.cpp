#include "driver/platform-windows/tools/list_apps/list_apps_tool.h"

#include <string_view>
#include <unordered_set>
#include <utility>

#include "driver/core/tool/blocking_step.h"
#include "driver/platform-windows/win32/process_table.h"
#include "driver/platform-windows/win32/start_menu.h"
#include "driver/platform-windows/win32/window_records.h"
#include "platform/path.h"
#include "platform/text.h"
#include "driver/platform-windows/state/tool_materials.h"

namespace zor::driver::platform_windows::tools::list_apps {
namespace {

using contract::ToolResult;
using win32::InstalledAppEntry;

constexpr std::string_view kDescription =
    "List Windows apps \u2014 both currently running and installed-but-not-running \u2014 with per-app state flags:\n\n"
    "- running: is a process for this app live? (pid is 0 when false)\n"
    "- active: is it the system-frontmost app? (implies running)\n"
    "- kind: `\"desktop\"` for `.exe`-backed apps (resolved from Start-Menu shortcuts) or `\"uwp\"` for packaged "
    "store apps.\n"
    "- launch_path: what `launch_app` would consume.\n"
    "* desktop: full `.exe` commandline (path + any arguments preserved from the source `.lnk`; the exe is quoted "
    "when it contains whitespace).\n"
    "* uwp: `shell:appsFolder\\{PackageFamilyName}!{AppId}` where `{AppId}` falls back to `App` when the package "
    "manifest does not expose a specific Application.Id.\n"
    "- last_used: RFC3339 mtime of the launcher (`.lnk` for desktop, package install location for UWP), when "
    "readable.\n\n"
    "Running apps are derived from visible top-level windows and the foreground pid (the Windows counterpart of the "
    "regular-app activation policy on macOS: background services and console processes are excluded). Installed "
    "apps are merged from Start-Menu `.lnk` enumeration and the WinRT PackageManager \u2014 running processes whose "
    "executable matches a Start-Menu target, and running packaged apps whose package identity matches a `uwp` "
    "entry, are folded into a single entry with `running: true`.\n\n"
    "Use this for \"is X installed?\" as well as \"is X running?\". For per-window state \u2014 on-screen, "
    "minimized, window titles \u2014 call list_windows instead. For just opening an app \u2014 running or not "
    "\u2014 call launch_app({path: ...}) directly; list_apps is not a prerequisite.";

constexpr std::string_view kAppsFolderPrefix = "shell:appsFolder\\";
constexpr std::size_t kFamilyNameUnits = 128;
constexpr std::size_t kAumidUnits = 256;

core::tool::ToolDefinition build_definition() {
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = Json::object();
  schema["additionalProperties"] = false;
  core::tool::ToolDefinition definition;
  definition.name = "list_apps";
  definition.description = std::string(kDescription);
  definition.input_schema = std::move(schema);
  definition.annotations = {.read_only_hint = true,
                            .destructive_hint = false,
                            .idempotent_hint = true,
                            .open_world_hint = false};
  return definition;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && platform::ascii_lowercase(a) == platform::ascii_lowercase(b);
}

// The executable key of a "desktop" entry: the file name of its
// `launch_path` read as a path, ASCII lower-cased; none for a root alone or
// a path ending in "..".
std::optional<std::string> executable_key(const std::string& launch_path) {
  const std::u16string path = platform::utf8_to_utf16(launch_path);
  const auto name = platform::path_file_name(path);
  if (!name) return std::nullopt;
  return platform::ascii_lowercase(platform::utf16_to_utf8(*name));
}

using ExecutableIndex = std::unordered_map<std::string, std::vector<std::size_t>>;

ExecutableIndex build_executable_index(const std::vector<InstalledAppEntry>& catalogue) {
  ExecutableIndex index;
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    if (catalogue[i].kind != "desktop") continue;
    if (auto key = executable_key(catalogue[i].launch_path)) index[*key].push_back(i);
  }
  return index;
}

// The catalogue position a running process folds into, if any.
std::optional<std::size_t> match_process(const RunningProcess& process, const std::string* name,
                                         const std::vector<InstalledAppEntry>& catalogue,
                                         const ExecutableIndex& index) {
  if (process.aumid) {
    const std::string wanted = std::string(kAppsFolderPrefix) + *process.aumid;
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
      if (catalogue[i].kind == "uwp" && ascii_iequals(catalogue[i].launch_path, wanted)) return i;
    }
  } else if (process.family_name) {
    std::optional<std::size_t> only;
    std::size_t count = 0;
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
      if (catalogue[i].kind == "uwp" && ascii_iequals(catalogue[i].identity, *process.family_name)) {
        only = i;
        ++count;
      }
    }
    if (count == 1) return only;
  }
  const std::string key = platform::ascii_lowercase(name != nullptr ? *name : std::string("<unknown>"));
  const auto found = index.find(key);
  if (found == index.end() || found->second.empty()) return std::nullopt;
  std::size_t best = found->second.front();
  for (const std::size_t at : found->second) {
    const std::string_view mine = catalogue[at].last_used ? std::string_view(*catalogue[at].last_used) : "";
    const std::string_view theirs = catalogue[best].last_used ? std::string_view(*catalogue[best].last_used) : "";
    if (mine >= theirs) best = at;  // the later position wins a tie
  }
  return best;
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json app_object(std::uint32_t pid, Json bundle_id, std::string name, bool running, bool active, std::string kind,
                Json launch_path, Json last_used) {
  Json app = Json::object();
  app["pid"] = pid;
  app["bundle_id"] = std::move(bundle_id);
  app["name"] = std::move(name);
  app["running"] = running;
  app["active"] = active;
  app["kind"] = std::move(kind);
  app["launch_path"] = std::move(launch_path);
  app["last_used"] = std::move(last_used);
  app["windows"] = Json::array();
  return app;
}

// The package identity of a running process: nothing when it cannot be
// opened; an answer other than success, or an empty one, is none.
RunningProcess probe_process(platform::Platform& platform, std::uint32_t pid) {
  RunningProcess process{pid, std::nullopt, std::nullopt};
  platform::Processes& processes = platform.processes();
  auto opened = processes.open_process(pid, platform::process_access::query_limited_information);
  if (!opened || !*opened) return process;
  platform::UniqueProcessHandle handle(processes, *opened);
  const auto read = [](const platform::PackageIdentityAnswer& answer) -> std::optional<std::string> {
    if (answer.result != platform::os_error::success) return std::nullopt;
    const std::u16string_view units = platform::cut_at_nul(answer.text);
    if (units.empty()) return std::nullopt;
    return platform::utf16_to_utf8(units);
  };
  process.family_name = read(processes.package_family_name(handle.get(), kFamilyNameUnits));
  process.aumid = read(processes.application_user_model_id(handle.get(), kAumidUnits));
  return process;
}

std::uint32_t foreground_process(platform::Platform& platform) {
  const platform::WindowId front = platform.windows().foreground_window();
  if (!front) return 0;
  const auto owner = platform.windows().thread_process(front);
  return owner ? owner->process : 0;
}

}  // namespace

const core::tool::ToolDefinition& list_apps_definition() {
  static const core::tool::ToolDefinition definition = build_definition();
  return definition;
}

std::vector<Json> fold_app_list(const std::vector<RunningProcess>& running, std::uint32_t foreground_pid,
                                const std::unordered_map<std::uint32_t, std::string>& names,
                                const std::vector<InstalledAppEntry>& catalogue) {
  const ExecutableIndex index = build_executable_index(catalogue);
  std::vector<bool> matched(catalogue.size(), false);
  std::vector<Json> apps;
  apps.reserve(running.size() + catalogue.size());
  for (const RunningProcess& process : running) {
    const auto named = names.find(process.pid);
    const std::string* name = named == names.end() ? nullptr : &named->second;
    const bool active = process.pid == foreground_pid;
    if (const auto at = match_process(process, name, catalogue, index)) {
      matched[*at] = true;
      const InstalledAppEntry& entry = catalogue[*at];
      apps.push_back(app_object(process.pid, entry.identity, entry.display_name, true, active, entry.kind,
                                entry.launch_path, optional_text(entry.last_used)));
    } else {
      apps.push_back(app_object(process.pid, nullptr, name != nullptr ? *name : std::string("<unknown>"), true,
                                active, "desktop", nullptr, nullptr));
    }
  }
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    if (matched[i]) continue;
    const InstalledAppEntry& entry = catalogue[i];
    apps.push_back(app_object(0, entry.identity, entry.display_name, false, false, entry.kind, entry.launch_path,
                              optional_text(entry.last_used)));
  }
  return apps;
}

std::vector<Json> collect_app_list(const ListAppsEnv& env) {
  platform::Platform& platform = *env.platform;
  std::vector<std::uint32_t> running_pids;
  {
    std::unordered_set<std::uint32_t> seen;
    for (const auto& record : win32::enum_top_level_window_records(platform)) {
      if (seen.insert(record.pid).second) running_pids.push_back(record.pid);
    }
  }
  const std::uint32_t foreground_pid = foreground_process(platform);
  std::unordered_map<std::uint32_t, std::string> names;
  for (auto& process : win32::snapshot_process_table(platform)) {
    names.insert_or_assign(process.pid, std::move(process.name));
  }
  const auto catalogue =
      win32::collect_installed_apps(win32::InstalledAppsEnv{platform, platform.clock(), env.start_thread, env.gate});
  std::vector<RunningProcess> running;
  running.reserve(running_pids.size());
  for (const std::uint32_t pid : running_pids) running.push_back(probe_process(platform, pid));
  return fold_app_list(running, foreground_pid, names, catalogue);
}

ToolResult compose_list_apps_result(std::vector<Json> apps) {
  std::size_t running = 0;
  for (const Json& app : apps) {
    const Json& flag = app["running"];
    if (flag.is_boolean() && flag.get<bool>()) ++running;
  }
  std::string text = "\u2705 Found " + std::to_string(apps.size()) + " app(s): " + std::to_string(running) +
                     " running, " + std::to_string(apps.size() - running) + " installed-not-running.";
  Json processes = Json::array();
  for (const Json& app : apps) {
    const Json& flag = app["running"];
    if (!(flag.is_boolean() && flag.get<bool>())) continue;
    const Json& name = app["name"];
    const Json& pid = app["pid"];
    text += "\n- ";
    text += name.is_string() ? name.get<std::string>() : std::string("?");
    text += " (pid ";
    text += pid.is_number_unsigned() || (pid.is_number_integer() && pid.get<std::int64_t>() >= 0) ? pid.dump() : "0";
    text += ')';
    Json process = Json::object();
    process["pid"] = app.contains("pid") ? app["pid"] : Json(nullptr);
    process["name"] = app.contains("name") ? app["name"] : Json(nullptr);
    processes.push_back(std::move(process));
  }
  Json structured = Json::object();
  structured["apps"] = Json(std::move(apps));
  structured["processes"] = std::move(processes);
  return contract::tool_result_set_structured(contract::tool_result_text(std::move(text)), std::move(structured));
}

ToolResult list_apps_run(const ListAppsEnv& env, const core::tool::CallContext& context) {
  platform::Platform& platform = *env.platform;
  auto collect = env.collect ? env.collect : collect_app_list;
  auto listed = core::tool::run_blocking_step<std::vector<Json>>(
      platform.clock(), context.stop, context.deadline,
      [env, collect = std::move(collect)] { return collect(env); });
  return compose_list_apps_result(listed ? std::move(*listed) : std::vector<Json>{});
}

std::unique_ptr<core::tool::Tool> make_list_apps_tool(const state::ToolMaterials& materials) {
  ListAppsEnv env;
  env.platform = materials.platform;
  return std::make_unique<ListAppsTool>(std::move(env));
}

}  // namespace zor::driver::platform_windows::tools::list_apps
