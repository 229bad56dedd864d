#include "infra/device-agent/shared/driver_bridge/tools.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "common/json_text.h"
#include "driver/contract/facts/tool_facts.h"
#include "driver/sdk/mcp/surface.h"
#include "infra/device-agent/shared/py_json.h"
#include "driver/core/protocol/mcp_result.h"
#include "infra/device-agent/shared/cover.h"
#include "infra/device-agent/shared/py_args.h"
#include "infra/device-agent/shared/web_page.h"
#include "infra/page/tool_call_guards.h"

namespace zor::infra::device_agent::shared {
namespace {

// The program a path or command line starts, as the limit names programs:
// its file name (after the last backslash or slash) less a final ".exe"
// (ASCII case ignored). A command line's program is its quoted first part,
// else its first word.
std::string launched_program_name(std::string_view text, bool command_line) {
  std::string_view program = text;
  if (command_line) {
    const auto start = program.find_first_not_of(" \t");
    program = start == std::string_view::npos ? std::string_view() : program.substr(start);
    if (!program.empty() && program.front() == '"') {
      program.remove_prefix(1);
      program = program.substr(0, program.find('"'));
    } else {
      program = program.substr(0, program.find_first_of(" \t"));
    }
  }
  const auto cut = program.find_last_of("\\/");
  if (cut != std::string_view::npos) program.remove_prefix(cut + 1);
  if (program.size() > 4) {
    const auto tail = program.substr(program.size() - 4);
    if (tail[0] == '.' && (tail[1] | 0x20) == 'e' && (tail[2] | 0x20) == 'x' && (tail[3] | 0x20) == 'e') {
      program.remove_suffix(4);
    }
  }
  return std::string(program);
}

constexpr std::string_view kRecordingReason =
    "zor's recordings would keep what's typed, the person's vault too, in files on this computer";
constexpr std::string_view kSessionReason = "the computer keeps its session in zor for every turn and task on it";
constexpr std::string_view kBrowserReason =
    "a tab in Chrome, Edge or Brave is worked with web_page (vn.browser.on_computer in a script)";

// Why the agent withholds a driver tool (its record says which), or none.
std::optional<std::string_view> withheld_reason(std::string_view name) {
  using Service = driver::contract::DeviceAgentService;
  switch (driver::contract::tool_fact(name, &driver::contract::ToolFacts::device_agent, Service::served)) {
    case Service::withheld_recording:
      return kRecordingReason;
    case Service::withheld_session:
      return kSessionReason;
    case Service::withheld_browser:
      return kBrowserReason;
    case Service::served:
      break;
  }
  return std::nullopt;
}

std::expected<Json, AgentError> read_tool_list(std::string_view text) {
  auto parsed = read_json_text(text);
  if (!parsed) {
    return std::unexpected(AgentError::py("ZorDriver", "zor's tools/list: " + parsed.error().text()));
  }
  return std::move(*parsed);
}

bool withheld_entry(const Json& entry) {
  const Json* name = find_member(entry, "name");
  return name != nullptr && name->is_string() && !withheld_tool_refusal(name->get_ref<const std::string&>());
}

void rewrite_include_screenshot(Json& entry) {
  const Json* name = find_member(entry, "name");
  if (name == nullptr || !name->is_string() || name->get_ref<const std::string&>() != "get_window_state") {
    return;
  }
  static const Json::json_pointer pointer("/inputSchema/properties/include_screenshot");
  if (!entry.contains(pointer)) {
    return;
  }
  Json& property = entry.at(pointer);
  if (property.is_object()) {
    property["description"] = kIncludeScreenshotDescription;
  }
}

// A window `target` the driver will accept: exactly its kind, a pid from 1
// to 2^32 - 1 and a window id of at least 1, both non-negative integers. The
// driver words the refusal of any other; the person's limits then see no
// window and refuse the call as aimed at none.
bool well_formed_window_target(const Json& target) {
  if (!target.is_object() || target.size() != 3) {
    return false;
  }
  const Json* kind = find_member(target, "kind");
  const Json* pid = find_member(target, "pid");
  const Json* window = find_member(target, "window_id");
  if (kind == nullptr || !kind->is_string() || kind->get_ref<const std::string&>() != "window") {
    return false;
  }
  if (pid == nullptr || !pid->is_number_unsigned() || window == nullptr || !window->is_number_unsigned()) {
    return false;
  }
  const auto pid_value = pid->get<std::uint64_t>();
  return pid_value >= 1 && pid_value <= 0xFFFFFFFFu && window->get<std::uint64_t>() >= 1;
}

std::string goes_to_a_window(std::string_view name) {
  return std::string(name) +
         " goes to a window of an app the person lets Vorn use: name it with pid and window_id (list_windows)";
}

// Step 9 of a call: the person's allowed applications.
std::expected<void, AgentError> applications_gate(const OwnerLimits& limits, std::string_view name,
                                                  const Json& arguments, std::optional<bool> read_only,
                                                  const std::optional<platform::WindowRecord>& target) {
  if (target) {
    if (auto refused = limits_apps_refusal(limits, target->app); !refused) {
      return refused;
    }
  } else if (read_only != true && limits.apps && name != "get_guide" && name != "launch_app") {
    return std::unexpected(AgentError::bad_request(goes_to_a_window(name)));
  }
  if (name == "launch_app") {
    // Every way the call names a program is judged: the names as given, a
    // path or command line by its program's file name less ".exe", and each
    // URL as written (its handler is the system's choice, so only a URL the
    // owner listed passes).
    for (const std::string_view member : {"name", "app", "bundle_id", "aumid", "path", "launch_path"}) {
      const Json* value = find_member(arguments, member);
      if (value == nullptr || !value->is_string()) {
        continue;
      }
      const std::string& text = value->get_ref<const std::string&>();
      const bool program = member == "path" || member == "launch_path";
      const std::string judged = program ? launched_program_name(text, member == "launch_path") : text;
      if (auto refused = limits_apps_refusal(limits, judged); !refused) {
        return refused;
      }
    }
    if (const Json* urls = find_member(arguments, "urls"); urls != nullptr && urls->is_array()) {
      for (const Json& url : *urls) {
        if (!url.is_string()) continue;
        if (auto refused = limits_apps_refusal(limits, url.get_ref<const std::string&>()); !refused) {
          return refused;
        }
      }
    }
  }
  return {};
}

}  // namespace

std::expected<void, AgentError> withheld_tool_refusal(std::string_view name) {
  if (const auto reason = withheld_reason(name)) {
    return std::unexpected(AgentError::bad_request(std::string(name) + " isn't served here: " + std::string(*reason)));
  }
  return {};
}

std::expected<Json, AgentError> mcp_tools_list(DriverBridge& bridge) {
  auto text = bridge.driver()->list_tools();
  if (!text) {
    return std::unexpected(driver_error_to_agent_error(text.error()));
  }
  return mcp_tools_from_listing(*text);
}

std::expected<std::shared_ptr<const std::string>, AgentError> mcp_tools_list_result_bytes(DriverBridge& bridge) {
  auto text = bridge.driver()->list_tools_text();
  if (!text) {
    return std::unexpected(driver_error_to_agent_error(text.error()));
  }
  // The finish's failure carries the agent's error across the kept bytes.
  std::optional<AgentError> failed;
  auto bytes = bridge.tools_list_bytes().bytes_for(
      std::move(*text), [&failed](std::string_view listing) -> std::expected<std::string, driver::sdk::mcp::McpFailure> {
        auto listed = mcp_tools_from_listing(listing);
        if (!listed) {
          failed = std::move(listed.error());
          return std::unexpected(driver::sdk::mcp::McpFailure{});
        }
        return py_json_dumps(driver::sdk::mcp::mcp_tools_list_result(std::move(*listed)));
      });
  if (!bytes) {
    return std::unexpected(std::move(*failed));
  }
  return std::move(*bytes);
}

std::expected<Json, AgentError> mcp_tools_from_listing(std::string_view text) {
  auto parsed = read_tool_list(text);
  if (!parsed) {
    return parsed;
  }
  Json work;
  if (const auto tools = parsed->is_object() ? parsed->find("tools") : parsed->end(); tools != parsed->end()) {
    work = std::move(*tools);
  } else {
    work = std::move(*parsed);
  }
  if (!work.is_array()) {
    return work;
  }
  Json listed = Json::array();
  for (Json& entry : work) {
    if (withheld_entry(entry)) {
      continue;
    }
    rewrite_include_screenshot(entry);
    listed.push_back(std::move(entry));
  }
  // The page tool ends the list.
  if (kWebPageToolBuilt) {
    listed.push_back(page::web_page_tool_schemas());
  }
  return listed;
}

std::expected<std::optional<bool>, AgentError> bridge_read_only_hint(DriverBridge& bridge, std::string_view tool) {
  auto table = bridge.hints();
  if (!table) {
    auto listed = mcp_tools_list(bridge);
    if (!listed) {
      return std::unexpected(std::move(listed.error()));
    }
    DriverBridge::HintTable hints;
    if (listed->is_array()) {
      for (const Json& entry : *listed) {
        const Json* name = find_member(entry, "name");
        if (name == nullptr || !name->is_string()) {
          continue;
        }
        const Json* annotations = find_member(entry, "annotations");
        const Json* hint = annotations != nullptr ? find_member(*annotations, "readOnlyHint") : nullptr;
        hints[name->get<std::string>()] = hint != nullptr && hint->is_boolean() && hint->get<bool>();
      }
    }
    bridge.keep_hints(std::move(hints));
    table = bridge.hints();
  }
  const auto found = table->find(tool);
  if (found == table->end()) {
    return std::optional<bool>{};
  }
  return std::optional<bool>{found->second};
}

std::expected<std::optional<platform::WindowRecord>, AgentError> resolve_window_by_pid(
    platform::DesktopPlatform& platform, const Json& target) {
  TargetIds ids;
  if (target.is_object()) {
    // The window named by the legacy members, else by a window `target`
    // (which the driver turns into them): both forms name the same window,
    // so the person's limits apply to either.
    const Json* source = &target;
    if (find_member(target, "pid") == nullptr && find_member(target, "window_id") == nullptr) {
      if (const Json* unified = find_member(target, "target"); unified != nullptr && well_formed_window_target(*unified)) {
        source = unified;
      }
    }
    Json named = Json::object();
    for (const char* member : {"pid", "window_id"}) {
      if (const Json* value = find_member(*source, member); value != nullptr) {
        named[member] = *value;
      }
    }
    ids = read_target_ids(named);
  }
  if (!ids.pid && !ids.window_id) {
    return std::optional<platform::WindowRecord>{};
  }
  auto windows = platform.list_windows();
  if (!windows) {
    return std::unexpected(std::move(windows.error()));
  }
  const std::string window_text = ids.window_id ? std::to_string(*ids.window_id) : std::string();
  for (platform::WindowRecord& window : *windows) {
    if (ids.window_id ? window.id == window_text : window.pid == *ids.pid) {
      return std::optional<platform::WindowRecord>{std::move(window)};
    }
  }
  const std::string which = ids.window_id ? window_text : "of pid " + std::to_string(*ids.pid);
  return std::unexpected(AgentError::not_found("no window " + which + " is open now; list_windows says which are"));
}

std::expected<Json, AgentError> mcp_tools_call(const McpCallHost& host, std::string_view name,
                                               const Json& arguments) {
  // 1. and 2. The call's shape.
  if (name.empty()) {
    return std::unexpected(AgentError::bad_request("name is one of the tools tools/list lists"));
  }
  if (!arguments.is_object()) {
    return std::unexpected(AgentError::bad_request("arguments is an object: the tool's own, as its inputSchema says"));
  }
  // 3. The page tool is the page layer's, checks and all.
  if (name == "web_page") {
    return web_page_tool(host.platform, host.limits, host.vault, host.clock, Json(arguments));
  }
  // 4. to 6.
  if (auto withheld = withheld_tool_refusal(name); !withheld) {
    return std::unexpected(std::move(withheld.error()));
  }
  auto bridge = host.bridge();
  if (!bridge) {
    return std::unexpected(std::move(bridge.error()));
  }
  auto read_only = bridge_read_only_hint(**bridge, name);
  if (!read_only) {
    return std::unexpected(std::move(read_only.error()));
  }
  // 7. The lock screen lets only the guide through.
  if (name != "get_guide") {
    if (auto usable = host.platform.secure_desktop_refusal(); !usable) {
      return std::unexpected(std::move(usable.error()));
    }
  }
  // 8. and 9. The target window and the allowed applications.
  auto target = resolve_window_by_pid(host.platform, arguments);
  if (!target) {
    return std::unexpected(std::move(target.error()));
  }
  if (auto allowed = applications_gate(host.limits, name, arguments, *read_only, *target); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  // 10. The vault's placeholders and pictures.
  if (const auto member = page::find_placeholder_argument(arguments)) {
    auto typed = tool_call_fill_from_vault(**bridge, host.vault, host.clock, name, arguments, *member, *target);
    if (!typed) {
      return std::unexpected(std::move(typed.error()));
    }
    return driver::core::protocol::mcp_tool_call_result(name, std::move(*typed));
  }
  if (page::json_has_placeholder(arguments)) {
    return std::unexpected(AgentError::bad_request(
        "a placeholder is typed only as set_value's value or type_text's text, alone in its own call into one "
        "field; nothing was typed"));
  }
  if (page::json_has_out_file_argument(arguments) && vault_on_screen(host.vault, host.clock)) {
    return std::unexpected(AgentError::bad_request(
        "a picture isn't written to a file while something from the person's vault is on this screen (five "
        "minutes at most); leave out screenshot_out_file"));
  }
  // 11. to 13. The driver's call.
  auto called = driver_call_tool_blocking(**bridge, name, page::mcp_call_argument_defaults(name, Json(arguments)));
  if (!called) {
    return std::unexpected(std::move(called.error()));
  }
  Json result = driver::core::protocol::mcp_tool_call_result(name, std::move(*called));
  // 14. and 15. Nothing of the vault shows, nothing of an app not allowed.
  const bool images = result_has_image(result);
  const bool embedded = result_has_embedded_picture(result);
  if (images || embedded) {
    if (const auto cover = cover_screen(host.platform, host.vault, host.clock)) {
      // A picture inside a text cannot be placed on the screen: withheld.
      if (embedded) result = withhold_embedded_pictures(std::move(result));
      const auto size = host.platform.screen_size();
      if (images) {
        result = driver_tool_result_json(std::move(result), name, *target,
                                         size ? std::optional<platform::ScreenSize>(*size) : std::nullopt, *cover);
      }
    }
  }
  if (host.limits.apps && (name == "list_apps" || name == "list_windows")) {
    result = filter_listed_apps(std::move(result), host.limits);
  }
  return result;
}

Json mcp_error_tool_result(const AgentError& error) {
  const std::string text = agent_error_text(error);
  Json result = Json::object();
  result["content"] = Json::array({Json{{"type", "text"}, {"text", text}}});
  result["isError"] = true;
  result["structuredContent"] = Json{{"code", "refused_by_host"}, {"reason", text}};
  return result;
}

}  // namespace zor::infra::device_agent::shared
