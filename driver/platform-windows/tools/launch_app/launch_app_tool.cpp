#include "driver/platform-windows/tools/launch_app/launch_app_tool.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>

#include "lib/unicode/unicode.h"
#include "driver/core/tool/blocking_step.h"
#include "driver/platform-windows/launch/desktop_launch.h"
#include "driver/platform-windows/win32/launch_command.h"
#include "driver/platform-windows/win32/process_table.h"
#include "driver/platform-windows/win32/top_level_windows.h"
#include "platform/text.h"
#include "driver/platform-windows/state/tool_materials.h"

namespace zor::driver::platform_windows::tools::launch_app {
namespace {

using contract::tool_error_result_from_string;
using contract::ToolResult;

constexpr std::chrono::seconds kLookupWait{4};
constexpr std::uint32_t kShowNoActivate = 4;
constexpr std::uint32_t kShowMinNoActive = 7;

Json string_property(const char* description) {
  Json p = Json::object();
  p["type"] = "string";
  p["description"] = description;
  return p;
}

Json typed_property(const char* type, const char* description) {
  Json p = Json::object();
  p["type"] = type;
  p["description"] = description;
  return p;
}

Json array_property(const char* description) {
  Json p = Json::object();
  p["type"] = "array";
  p["items"] = Json{{"type", "string"}};
  p["description"] = description;
  return p;
}

core::tool::ToolDefinition build_definition() {
  const std::string description =
      "Launch a Windows app hidden \u2014 the driver never brings the target to the foreground, the target's window "
      "is launched with SW_SHOWNOACTIVATE so it does not steal focus from whatever is currently frontmost.\n\n"
      "Provide either `bundle_id` / `name` / `aumid` (resolved as below) or `path` (full path to an executable). If "
      "both `name` and `path` are given, `path` wins. `urls` opens each URL in the default browser without "
      "activating it.\n\n"
      "Routing order: explicit `aumid` (or a `bundle_id` containing `!`) activates the packaged app via "
      "`IApplicationActivationManager::ActivateApplication`, returning the real packaged-process pid \u2014 required "
      "on Win11 for built-in apps like Notepad, Calculator, and Paint, which now ship as Microsoft Store packages "
      "where the legacy .exe in System32 is a ~7 KB stub that exits immediately. A plain `name` first attempts a "
      "`shell:AppsFolder` lookup; packaged matches use the activation manager while desktop registrations are "
      "launched through their shell parsing path. A miss falls back to ShellExecuteEx's PATH search.\n\n"
      "Returns the launched app's pid, name, active flag, AND a `windows` array \u2014 same per-window shape "
      "`list_windows` returns. When the launch settles but no window has materialized yet (transient; rare), "
      "`windows` comes back empty \u2014 call `list_windows(pid)` explicitly a moment later. `bundle_id` in the "
      "response is set to the AUMID actually used for packaged-app launches and `null` for ShellExecuteEx "
      "launches.\n\n"
      "`path` is the Windows-only field (the macOS implementation names apps by `bundle_id` because apps there "
      "resolve through LaunchServices, which Windows lacks, so `path` is the canonical form here). The "
      "macOS-specific `webkit_inspector_port`, `creates_new_application_instance`, and `additional_arguments` "
      "fields are accepted; `additional_arguments` is honored (forwarded as ShellExecuteEx parameters or as the "
      "AUMID activation arguments string). The remaining macOS-only fields currently no-op on Windows.";
  Json properties = Json::object();
  properties["bundle_id"] = string_property(
      "App User Model ID (AUMID) for a packaged app \u2014 pattern `{PackageFamilyName}!{ApplicationId}`, e.g. "
      "`Microsoft.WindowsNotepad_8wekyb3d8bbwe!App`. Falls back to a `name` alias if no `!` is present. Either "
      "bundle_id, name, aumid, path, or launch_path must be provided.");
  properties["aumid"] = string_property(
      "Explicit AUMID for a packaged app. Cleaner alternative to overloading `bundle_id`. Takes precedence over "
      "`bundle_id` / `name` when present.");
  properties["name"] = string_property(
      "App display name. Tried against the `shell:AppsFolder` index first for packaged-app lookup; on a miss, "
      "passed to ShellExecuteEx's PATH search.");
  properties["path"] = string_property(
      "Full path to executable. Windows-only; takes precedence over name/bundle_id/aumid (but not over "
      "`launch_path`).");
  properties["launch_path"] = string_property(
      "Round-trip the `launch_path` returned by `list_apps`. Highest precedence \u2014 when set, this exact string "
      "is handed to ShellExecuteEx unchanged. For Windows desktop apps it's the full `.exe` commandline (path + "
      "arguments preserved from the source shortcut); for UWP apps it's "
      "`shell:appsFolder\\{PackageFamilyName}!{AppId}`. For precise UWP pid capture, prefer `aumid` over "
      "`launch_path`.");
  properties["urls"] = array_property("URLs to open in the default browser via ShellExecuteEx (no activation).");
  properties["additional_arguments"] = array_property(
      "Extra command-line arguments passed to the launched process (or activation arguments for packaged apps).");
  properties["webkit_inspector_port"] =
      typed_property("integer", "Accepted for cross-platform parity; no-op on Windows.");
  properties["creates_new_application_instance"] =
      typed_property("boolean", "Accepted for parity; no-op on Windows (ShellExecuteEx always creates a new process).");
  properties["start_minimized"] = typed_property(
      "boolean",
      "When true, launch the app's window minimized to the taskbar instead of restored-but-not-activated. Use this "
      "when the agent wants to drive the app entirely in the background \u2014 the user's previously-frontmost "
      "window (e.g. terminal) stays visually on top. Desktop launches hold the foreground lock through startup and "
      "use SW_SHOWMINNOACTIVE; packaged-app activation remains broker-controlled and receives a best-effort "
      "SW_SHOWMINNOACTIVE post-pass. UIA / background dispatch still work on a minimized window; only window "
      "screenshots and `delivery_mode:\"foreground\"` need it restored.");
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  schema["additionalProperties"] = false;
  core::tool::ToolDefinition definition;
  definition.name = "launch_app";
  definition.description = description;
  definition.input_schema = std::move(schema);
  definition.annotations = {
      .read_only_hint = false, .destructive_hint = false, .idempotent_hint = true, .open_world_hint = true};
  return definition;
}

// Lenient reads: a value of another type counts as absent.
std::optional<std::string> string_arg(const Json& arguments, std::string_view key) {
  if (!arguments.is_object()) return std::nullopt;
  const auto found = arguments.find(key);
  if (found == arguments.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::vector<std::string> strings_arg(const Json& arguments, std::string_view key) {
  std::vector<std::string> out;
  if (!arguments.is_object()) return out;
  const auto found = arguments.find(key);
  if (found == arguments.end() || !found->is_array()) return out;
  for (const auto& item : *found) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

bool bool_arg(const Json& arguments, std::string_view key) {
  if (!arguments.is_object()) return false;
  const auto found = arguments.find(key);
  return found != arguments.end() && found->is_boolean() && found->get<bool>();
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

// The part after the last backslash or slash.
std::string file_name_of(std::string_view path) {
  const auto cut = path.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

Json window_object(std::uint64_t id, const std::string& title, std::int32_t x, std::int32_t y, std::int32_t width,
                   std::int32_t height, std::size_t z_index, bool on_screen) {
  Json object = Json::object();
  object["window_id"] = id;
  object["title"] = title;
  Json bounds = Json::object();
  bounds["x"] = x;
  bounds["y"] = y;
  bounds["width"] = width;
  bounds["height"] = height;
  object["bounds"] = std::move(bounds);
  object["layer"] = 0;
  object["z_index"] = z_index;
  object["is_on_screen"] = on_screen;
  return object;
}

std::string lookup_refusal(std::string_view name, std::string_view middle) {
  return "App name lookup for " + quoted_literal(name) + std::string(middle);
}

}  // namespace

const core::tool::ToolDefinition& launch_app_definition() {
  static const core::tool::ToolDefinition definition = build_definition();
  return definition;
}

std::string join_additional_arguments(const std::vector<std::string>& arguments) {
  std::vector<std::string> written;
  written.reserve(arguments.size());
  for (const auto& argument : arguments) {
    const bool has_space = argument.find_first_of(" \t\n\v") != std::string::npos;
    if (!has_space || argument.find('"') != std::string::npos) {
      written.push_back(argument);
      continue;
    }
    // Backslashes are literal except before the closing quote, where each is
    // doubled so the quote still closes.
    std::string quoted = "\"" + argument;
    std::size_t trailing = 0;
    while (trailing < argument.size() && argument[argument.size() - 1 - trailing] == '\\') ++trailing;
    quoted.append(trailing, '\\');
    quoted += '"';
    written.push_back(std::move(quoted));
  }
  return joined(written, " ");
}

bool carries_remote_debugging_switch(std::string_view text) {
  const std::string lower = platform::ascii_lowercase(text);
  return lower.find("remote-debugging-port") != std::string::npos ||
         lower.find("remote-debugging-pipe") != std::string::npos;
}

std::string quoted_literal(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          char escape[12];
          std::snprintf(escape, sizeof escape, "\\u{%x}", byte);
          out += escape;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

ToolResult launch_app_run(const LaunchAppEnv& env, const core::tool::CallContext& context, const Json& arguments) {
  platform::Platform& desktop = *env.platform;
  const Clock& clock = *env.clock;
  auto& lock_state = env.lock_state != nullptr ? *env.lock_state : launch::foreground_lock_state();
  auto& token_cache = env.token_cache != nullptr ? *env.token_cache : launch::standard_user_token_cache();
  auto& folder_cache = env.apps_folder_cache != nullptr ? *env.apps_folder_cache : launch::apps_folder_cache();
  const auto& gate = env.lookup_gate ? env.lookup_gate : single_flight::apps_folder_lookup_gate();

  // 1. The arguments.
  const auto launch_path = string_arg(arguments, "launch_path");
  const auto path_arg = string_arg(arguments, "path");
  const auto aumid = string_arg(arguments, "aumid");
  const auto bundle_id = string_arg(arguments, "bundle_id");
  const auto name = string_arg(arguments, "name");
  const auto urls = strings_arg(arguments, "urls");
  auto additional = strings_arg(arguments, "additional_arguments");
  const bool start_minimized = bool_arg(arguments, "start_minimized");

  // 2. and 3.
  const std::uint32_t show_command = start_minimized ? kShowMinNoActive : kShowNoActivate;
  auto before = std::make_shared<std::unordered_set<std::uint32_t>>();
  if (start_minimized) {
    for (const auto& entry : win32::snapshot_process_table(desktop)) before->insert(entry.pid);
  }
  const std::shared_ptr<const std::unordered_set<std::uint32_t>> processes_before = before;
  const platform::WindowId previous_foreground = desktop.windows().foreground_window();
  const bool has_identifier = launch_path || path_arg || name || bundle_id || aumid;

  // 4. and 5.
  if (arguments.is_object() && arguments.contains("cdp_debugging_port")) {
    return tool_error_result_from_string(
        "cdp_debugging_port moved to browser_prepare so DevTools is never enabled on an unproven user profile");
  }
  bool debugging = false;
  for (const auto* text : {&launch_path, &path_arg, &name, &bundle_id}) {
    debugging = debugging || (*text && carries_remote_debugging_switch(**text));
  }
  for (const auto& argument : additional) debugging = debugging || carries_remote_debugging_switch(argument);
  if (debugging) {
    return tool_error_result_from_string(
        "Chromium remote-debugging flags moved to browser_prepare so DevTools is never enabled on an unproven user "
        "profile");
  }

  // 6. and 7.
  std::optional<std::string> label = launch_path ? launch_path
                                     : path_arg  ? path_arg
                                     : aumid     ? aumid
                                     : name      ? name
                                                 : bundle_id;
  if ((launch_path || path_arg || name) && label && win32::is_chromium_browser_target(*label)) {
    launch::add_chromium_occlusion_flags(additional);
  }
  if (!label && urls.empty()) {
    return tool_error_result_from_string(
        "Provide one of: bundle_id, name, aumid, path, launch_path, or urls to identify the app to launch.");
  }

  // 8. and 9. The route.
  std::optional<std::string> activation_id;
  std::optional<std::string> shell_path;
  bool name_missed = false;
  if (launch_path || path_arg) {
    label = launch_path ? launch_path : path_arg;
  } else if (aumid) {
    activation_id = aumid;
  } else if (auto packaged = launch::aumid_if_well_formed(bundle_id)) {
    activation_id = std::move(packaged);
  } else if (name) {
    auto permit = single_flight::single_flight_try_acquire(gate);
    if (!permit) {
      return tool_error_result_from_string(lookup_refusal(
          *name,
          " is temporarily unavailable because a prior Windows shell lookup is still running or cooling down. "
          "No app was launched; retry later, or pass an explicit path or aumid."));
    }
    auto abandoned = permit->abandoned();
    auto request =
        std::make_shared<launch::AppsFolderLookupRequest>(launch::AppsFolderLookupRequest{*name, std::move(permit)});
    auto* cache = &folder_cache;
    auto* platform = &desktop;
    auto found = core::tool::run_blocking_step<launch::AppsFolderMatch>(
        clock, context.stop, clock.now() + kLookupWait, [platform, request, cache, keep = env.keep_alive]() {
          return launch::lookup_apps_folder_name(*platform, std::move(*request), *cache);
        });
    if (!found) {
      if (found.error().kind == core::tool::BlockingStepFailure::Kind::abandoned && !context.stop.stop_requested()) {
        single_flight::single_flight_mark_overran(*gate, *abandoned);
        return tool_error_result_from_string(lookup_refusal(
            *name,
            " is temporarily unavailable: Windows did not respond to the shell:AppsFolder query within 4s. No "
            "app was launched; retry after the shell recovers, or pass an explicit path or aumid."));
      }
      return tool_error_result_from_string(
          lookup_refusal(*name,
                         " is unavailable because the Windows shell lookup worker failed. No app was launched; pass an "
                         "explicit path or aumid."));
    }
    if (const auto* listed = std::get_if<launch::AppsFolderPackaged>(&*found)) {
      activation_id = listed->aumid;
    } else if (const auto* shell = std::get_if<launch::AppsFolderShellPath>(&*found)) {
      shell_path = shell->path;
    } else {
      name_missed = true;
    }
  }

  // 10. Assembly.
  const std::optional<std::string> target = shell_path ? shell_path : label;
  const std::string result_name = activation_id ? *activation_id : target ? *target : joined(urls, ", ");
  const std::string extra = join_additional_arguments(additional);
  std::optional<std::string> path;
  std::string parameters;
  if (launch_path && !activation_id) {
    const auto split = win32::split_launch_command(*target);
    if (!split.file.empty()) path = split.file;
    parameters = split.arguments.empty() ? extra : extra.empty() ? split.arguments : split.arguments + " " + extra;
  } else {
    path = target;
    parameters = extra;
  }

  // 11. The foreground lock, for a minimised desktop launch only.
  std::optional<launch::ForegroundLockGuard> guard;
  if (start_minimized && !activation_id) {
    guard = launch::lock_foreground_during_launch(desktop, lock_state);
    if (!guard->held()) {
      auto refusal = tool_error_result_from_string(
          "Background minimized launch is unavailable because Windows did not grant the foreground lock required to "
          "prevent the new process from activating. No process was started. Launch without start_minimized only "
          "when a foreground change is acceptable.");
      Json structured = Json::object();
      structured["code"] = "background_unavailable";
      structured["delivery_mode"] = "background";
      structured["event_kind"] = "app_launch";
      return contract::tool_result_set_structured(std::move(refusal), std::move(structured));
    }
  }

  // 12. The start.
  std::uint32_t launched_process = 0;
  auto* platform = &desktop;
  if (activation_id) {
    launch::PackagedActivationRequest request{*activation_id, parameters};
    auto activated = core::tool::run_blocking_step<std::expected<std::uint32_t, launch::ComFailureText>>(
        clock, context.stop, std::nullopt,
        [platform, request, keep = env.keep_alive]() { return launch::activate_packaged_app(*platform, request); });
    if (!activated) return tool_error_result_from_string(activated.error().text);
    if (!*activated) {
      return tool_error_result_from_string("Failed to activate packaged app " + quoted_literal(*activation_id) + ": " +
                                           launch::com_failure_text(activated->error()));
    }
    launched_process = **activated;
    if (!urls.empty()) {
      launch::UrlOpenRequest open{urls, show_command};
      (void)core::tool::run_blocking_step<bool>(clock, context.stop, std::nullopt,
                                                [platform, open, keep = env.keep_alive]() {
        launch::open_urls_with_shell(*platform, open);
        return true;
      });
    }
  } else {
    auto token = launch::prepare_standard_user_token(desktop, token_cache);
    if (!token) return tool_error_result_from_string(token.error());
    const bool direct = start_minimized && launch::is_existing_exe_file(desktop, path);
    auto request = direct ? launch::DesktopLaunchRequest::direct(*path, parameters, urls, show_command, *token)
                          : launch::DesktopLaunchRequest::through_shell(path, parameters, urls, show_command, *token);
    auto started = launch::with_launch_timeout<std::expected<std::uint32_t, std::string>>(
        clock, context.stop, [platform, request = std::move(request), keep = env.keep_alive]() mutable {
          return launch::launch_desktop_process(*platform, std::move(request));
        });
    if (!started) {
      if (started.error().kind == launch::LaunchWaitFailure::Kind::timed_out) {
        const std::string shown = path ? *path : urls.empty() ? std::string() : urls.front();
        return tool_error_result_from_string(
            "Launch of " + quoted_literal(shown) +
            " timed out after 15s \u2014 the target likely has no registered handler and a blocking shell dialog "
            "appeared on the session desktop; aborted to keep the daemon responsive.");
      }
      return tool_error_result_from_string(started.error().text);
    }
    if (!*started) {
      if (name_missed) {
        return tool_error_result_from_string(
            "App " + quoted_literal(*name) +
            " was not found in shell:AppsFolder or by Windows PATH/association lookup: " + started->error());
      }
      return tool_error_result_from_string("Failed to launch: " + started->error());
    }
    launched_process = **started;
    if (has_identifier) launch::foreground_restore_task(desktop, previous_foreground, launched_process);
  }

  // 13. and 14. The search, and the minimise pass.
  const std::optional<std::string> launch_file_name = activation_id
                                                          ? std::optional<std::string>(file_name_of(*activation_id))
                                                      : path ? std::optional<std::string>(file_name_of(*path))
                                                             : std::nullopt;
  launch::DiscoveryEnv discovery{platform, &clock, context.stop, env.sleep};
  const auto found = launch::discover_launched_windows(
      discovery, {launched_process, activation_id.has_value(), launch_file_name, start_minimized, processes_before});
  Json windows = Json::array();
  std::vector<platform::WindowId> handles;
  // The stacking positions are the desktop's one order, as list_windows
  // reports it, not a ranking of the windows found here.
  const auto stacking = win32::desktop_stacking_positions(desktop);
  const auto z_of = [&stacking](platform::WindowId window, std::size_t otherwise) {
    const auto found_at = stacking.find(window.value);
    return found_at != stacking.end() ? static_cast<std::size_t>(found_at->second) : otherwise;
  };
  if (found.frame) {
    const auto& f = *found.frame;
    windows.push_back(window_object(f.window.value, f.title, f.x, f.y, f.width, f.height, z_of(f.window, 0), true));
    handles.push_back(f.window);
  } else {
    for (std::size_t i = 0; i < found.windows.size(); ++i) {
      const auto& w = found.windows[i];
      windows.push_back(window_object(w.hwnd.value, w.title, w.bounds.x, w.bounds.y, w.bounds.width, w.bounds.height,
                                      z_of(w.hwnd, found.windows.size() - 1 - i), w.is_on_screen));
      handles.push_back(w.hwnd);
    }
  }
  if (start_minimized) {
    launch::run_minimize_pass(discovery, handles, found.reported_process, processes_before, std::move(guard));
    guard.reset();
  }

  // 15. and 16. The result.
  std::string text =
      "\u2705 Launched " + result_name + " (pid " + std::to_string(found.reported_process) + ") in background.";
  if (!windows.empty()) {
    text += "\n\nWindows:";
    for (const auto& window : windows) {
      const auto& title = window["title"].get_ref<const std::string&>();
      text += "\n- " + (title.empty() ? std::string("(no title)") : "\"" + title + "\"") +
              " [window_id: " + std::to_string(window["window_id"].get<std::uint64_t>()) + "]";
    }
    text +=
        "\n\u2192 Call get_window_state(pid: " + std::to_string(found.reported_process) + ", window_id) to inspect.";
  }
  Json structured = Json::object();
  structured["pid"] = found.reported_process;
  structured["bundle_id"] = activation_id ? Json(*activation_id) : Json(nullptr);
  structured["name"] = result_name;
  structured["running"] = true;
  structured["active"] = false;
  structured["windows"] = std::move(windows);
  guard.reset();
  return contract::tool_result_set_structured(contract::tool_result_text(std::move(text)), std::move(structured));
}

std::unique_ptr<core::tool::Tool> make_launch_app_tool(const state::ToolMaterials& materials) {
  LaunchAppEnv env;
  env.platform = materials.platform;
  env.clock = &materials.platform->clock();
  return std::make_unique<LaunchAppTool>(std::move(env));
}

}  // namespace zor::driver::platform_windows::tools::launch_app
