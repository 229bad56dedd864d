#include "driver/platform-windows/tools/list_windows/list_windows_tool.h"

#include <array>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "driver/contract/inputs/click.h"
#include "driver/core/args/readers.h"
#include "driver/core/tool/blocking_step.h"
#include "driver/platform-windows/win32/process_table.h"
#include "driver/platform-windows/win32/top_level_windows.h"
#include "driver/platform-windows/state/tool_materials.h"

namespace zor::driver::platform_windows::tools::list_windows {
namespace {

using contract::ToolResult;

constexpr std::string_view kDescription =
    "List every top-level window currently known to the window manager. Each record self-contains its owning app "
    "identity so the caller never has to join back against list_apps.\n\n"
    "Use this \u2014 not list_apps \u2014 for any window-level reasoning: \"does this app have a visible window right "
    "now?\", \"which of this pid's windows is the main one?\".\n\n"
    "Per-record fields: window_id (HWND), pid + app_name, title, bounds {x, y, width, height}, layer (always 0), "
    "z_index (integer or null; higher values are closer to the front; null means stacking order is unavailable and "
    "callers must not infer one), is_on_screen, minimized. To select a frontmost candidate, take the maximum integer "
    "z_index; if every value is null, use an explicit fallback instead of relying on array order. The macOS-specific "
    "on_current_space / space_ids fields are omitted on Windows; current_space_id is null.\n\n"
    "Inputs: pid (optional pid filter), app (app-name filter), on_screen_only (bool, default false). Filter with app "
    "or pid: an unfiltered call lists every window. The driver's own overlay is omitted.";

constexpr std::string_view kPidDescription = "Optional pid filter. When set, only this pid's windows are returned.";
constexpr std::string_view kAppDescription =
    "Lists only the windows of apps whose name contains this text, ignoring case, or whose bundle identifier equals "
    "it. On macOS an app answers both to the name it shows, which may be localized, and to its bundle's own name, so "
    "`Calculator` matches in every system language. Prefer this or `pid` over an unfiltered call, which returns every "
    "window on the host.";
constexpr std::string_view kOnScreenOnlyDescription =
    "When true, drop windows that aren't currently on-screen. Default false.";

Json typed_property(std::string_view type, std::string_view description) {
  Json property = Json::object();
  property["type"] = type;
  property["description"] = description;
  return property;
}

core::tool::ToolDefinition build_definition() {
  Json properties = Json::object();
  properties["pid"] = typed_property("integer", kPidDescription);
  properties["app"] = typed_property("string", kAppDescription);
  properties["on_screen_only"] = typed_property("boolean", kOnScreenOnlyDescription);
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  schema["additionalProperties"] = false;
  core::tool::ToolDefinition definition;
  definition.name = "list_windows";
  definition.description = std::string(kDescription);
  definition.input_schema = std::move(schema);
  definition.annotations = {.read_only_hint = true,
                            .destructive_hint = false,
                            .idempotent_hint = true,
                            .open_world_hint = false};
  return definition;
}

Json window_object(const win32::Win32WindowRecord& record, const std::string& app_name, std::int64_t z_index) {
  Json bounds = Json::object();
  bounds["x"] = record.bounds.x;
  bounds["y"] = record.bounds.y;
  bounds["width"] = record.bounds.width;
  bounds["height"] = record.bounds.height;
  Json window = Json::object();
  window["window_id"] = record.hwnd.value;
  window["pid"] = record.pid;
  window["app_name"] = app_name;
  window["title"] = record.title;
  window["bounds"] = std::move(bounds);
  window["layer"] = 0;
  window["z_index"] = z_index;
  window["is_on_screen"] = record.is_on_screen;
  window["minimized"] = record.minimized;
  return window;
}

Json legacy_object(const win32::Win32WindowRecord& record) {
  Json legacy = Json::object();
  legacy["window_id"] = record.hwnd.value;
  legacy["pid"] = record.pid;
  legacy["title"] = record.title;
  legacy["x"] = record.bounds.x;
  legacy["y"] = record.bounds.y;
  legacy["width"] = record.bounds.width;
  legacy["height"] = record.bounds.height;
  legacy["is_on_screen"] = record.is_on_screen;
  legacy["minimized"] = record.minimized;
  return legacy;
}

// "- {app_name} (pid {pid}) {title} [window_id: {id}]{mark}", read back
// from the window's object.
std::string window_line(const Json& window) {
  const Json& title = window["title"];
  std::string line = "- ";
  line += window["app_name"].get_ref<const std::string&>();
  line += " (pid ";
  line += window["pid"].dump();
  line += ") ";
  if (title.is_string() && !title.get_ref<const std::string&>().empty()) {
    line += '"';
    line += title.get_ref<const std::string&>();
    line += '"';
  } else {
    line += "(no title)";
  }
  line += " [window_id: ";
  line += window["window_id"].dump();
  line += ']';
  const Json& on_screen = window["is_on_screen"];
  if (!(on_screen.is_boolean() && on_screen.get<bool>())) {
    line += " [off-screen]";
  }
  return line;
}

}  // namespace

const core::tool::ToolDefinition& list_windows_definition() {
  static const core::tool::ToolDefinition definition = build_definition();
  return definition;
}

ListWindowsArguments read_list_windows_arguments(const Json& arguments) {
  ListWindowsArguments read;
  if (const auto pid = core::args::tool_arg_u64(arguments, "pid")) {
    read.pid = static_cast<std::uint32_t>(*pid);
  }
  read.app = core::args::json_arg_string(arguments, "app");
  read.on_screen_only = core::args::tool_arg_bool(arguments, "on_screen_only");
  return read;
}

WindowListing collect_window_listing(platform::Platform& platform, std::optional<std::uint32_t> pid) {
  WindowListing listing;
  listing.windows = win32::collect_top_level_windows(platform, pid);
  const auto processes = win32::snapshot_process_table(platform);
  listing.process_names.reserve(processes.size());
  for (const auto& process : processes) {
    listing.process_names.insert_or_assign(process.pid, process.name);
  }
  return listing;
}

ToolResult compose_list_windows_result(const ListWindowsArguments& arguments, WindowListing listing,
                                       std::uint32_t own_pid, const std::function<std::uint32_t()>& foreground_pid) {
  auto& records = listing.windows;
  const auto& names = listing.process_names;
  const auto name_of = [&names](std::uint32_t pid) -> const std::string* {
    const auto found = names.find(pid);
    return found == names.end() ? nullptr : &found->second;
  };

  // The stacking position is the desktop's one order: each window's place
  // among every window the unfiltered list shows (all but the driver's
  // own), front first, taken before any filter, so a filtered list keeps
  // the values the unfiltered one shows.
  std::erase_if(records, [own_pid](const win32::Win32WindowRecord& record) { return record.pid == own_pid; });
  std::unordered_map<std::uint64_t, std::int64_t> z_of;
  z_of.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    z_of.emplace(records[i].hwnd.value, static_cast<std::int64_t>(records.size() - 1 - i));
  }

  // Each filter keeps the order of what it keeps.
  if (arguments.pid) {
    std::erase_if(records, [pid = *arguments.pid](const win32::Win32WindowRecord& record) { return record.pid != pid; });
  }
  if (arguments.on_screen_only) {
    std::erase_if(records, [](const win32::Win32WindowRecord& record) { return !record.is_on_screen; });
  }
  if (arguments.app) {
    std::erase_if(records, [&](const win32::Win32WindowRecord& record) {
      const std::string* name = name_of(record.pid);
      const std::array<std::string, 1> candidates{name != nullptr ? *name : std::string()};
      return !contract::inputs::app_filter_matches(*arguments.app, candidates);
    });
  }

  std::optional<std::string> hint;
  if (arguments.pid && records.empty()) {
    const std::uint32_t front = foreground_pid ? foreground_pid() : 0;
    const std::string* front_name = name_of(front);
    hint = "\u26a0\ufe0f No windows found for pid " + std::to_string(*arguments.pid) +
           ". The pid may be wrong or the app may not have created a window yet. The current frontmost app appears "
           "to be \"" +
           (front_name != nullptr ? *front_name : std::string("?")) + "\" (pid " + std::to_string(front) + ").";
  }

  const std::size_t n = records.size();
  Json windows = Json::array();
  std::unordered_set<std::uint32_t> apps;
  apps.reserve(n);
  std::size_t on_screen = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& record = records[i];
    const std::string* name = name_of(record.pid);
    windows.push_back(window_object(record, name != nullptr ? *name : std::string(), z_of.at(record.hwnd.value)));
    apps.insert(record.pid);
  }
  for (const Json& window : windows) {
    if (window["is_on_screen"].is_boolean() && window["is_on_screen"].get<bool>()) ++on_screen;
  }

  std::string text = "\u2705 Found " + std::to_string(n) + " window(s) across " + std::to_string(apps.size()) +
                     " app(s); " + std::to_string(on_screen) +
                     " on-screen. (SkyLight Space SPIs unavailable \u2014 on_current_space / space_ids omitted.)";
  if (hint) {
    text += '\n';
    text += *hint;
  }
  for (const Json& window : windows) {
    text += '\n';
    text += window_line(window);
  }

  Json legacy = Json::array();
  for (const auto& record : records) {
    legacy.push_back(legacy_object(record));
  }
  Json structured = Json::object();
  structured["windows"] = std::move(windows);
  structured["current_space_id"] = nullptr;
  structured["_legacy_windows"] = std::move(legacy);
  return contract::tool_result_set_structured(contract::tool_result_text(std::move(text)), std::move(structured));
}

ToolResult list_windows_run(const ListWindowsEnv& env, const core::tool::CallContext& context, const Json& arguments) {
  platform::Platform& platform = *env.platform;
  const ListWindowsArguments read = read_list_windows_arguments(arguments);

  // The enumeration and the snapshot are one blocking step; a step that
  // ends without an answer leaves both lists empty.
  auto collect = env.collect ? env.collect : collect_window_listing;
  auto listed = core::tool::run_blocking_step<WindowListing>(
      platform.clock(), context.stop, context.deadline,
      // Every window is listed, whatever the filter: the stacking positions
      // are read from the whole desktop's order.
      [platform = &platform, collect = std::move(collect)] { return collect(*platform, std::nullopt); });
  WindowListing listing = listed ? std::move(*listed) : WindowListing{};

  const std::uint32_t own_pid = platform.processes().current_process_id();
  return compose_list_windows_result(read, std::move(listing), own_pid, [&platform]() -> std::uint32_t {
    const platform::WindowId front = platform.windows().foreground_window();
    if (!front) return 0;
    const auto owner = platform.windows().thread_process(front);
    return owner ? owner->process : 0;
  });
}

std::unique_ptr<core::tool::Tool> make_list_windows_tool(const state::ToolMaterials& materials) {
  ListWindowsEnv env;
  env.platform = materials.platform;
  return std::make_unique<ListWindowsTool>(std::move(env));
}

}  // namespace zor::driver::platform_windows::tools::list_windows
