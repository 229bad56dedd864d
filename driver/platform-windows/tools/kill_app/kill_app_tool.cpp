#include "driver/platform-windows/tools/kill_app/kill_app_tool.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <utility>

#include "driver/core/tool/blocking_step.h"
#include "driver/platform-windows/desktop_session/session_facts.h"
#include "driver/platform-windows/win32/process_identity.h"
#include "driver/platform-windows/state/tool_materials.h"

namespace zor::driver::platform_windows::tools::kill_app {
namespace {

using contract::ToolResult;
using core::tool::ProtectedResourceError;

constexpr std::string_view kDescription =
    "Force-terminate a process by pid. Use when the standard close path (Alt+F4 / WM_CLOSE via `click` on the X "
    "button) fails to make the process exit \u2014 typical for UWP / WinUI3 apps (Calculator, Photos, modern "
    "Notepad) that route WM_CLOSE into a suspended-but-resident state. Equivalent to `taskkill /F /PID <pid>`. "
    "Unsaved state is lost. Prefer the click-the-X path first; only escalate to `kill_app` when polite close didn't "
    "terminate.";

constexpr std::chrono::milliseconds kExitWait{2000};
constexpr std::uint32_t kExitCode = 1;

core::tool::ToolDefinition build_kill_app_definition() {
  Json pid = Json::object();
  pid["type"] = "integer";
  pid["description"] = "PID of the process to terminate.";
  Json properties = Json::object();
  properties["pid"] = std::move(pid);
  Json schema = Json::object();
  schema["type"] = "object";
  schema["required"] = Json::array({"pid"});
  schema["properties"] = std::move(properties);
  schema["additionalProperties"] = false;
  core::tool::ToolDefinition definition;
  definition.name = "kill_app";
  definition.description = std::string(kDescription);
  definition.input_schema = std::move(schema);
  definition.annotations = {.read_only_hint = false,
                            .destructive_hint = true,
                            .idempotent_hint = true,
                            .open_world_hint = false};
  return definition;
}

const Json* member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

bool non_negative_integer(const Json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

// The hook's reading: an integer from 1 to 2^63 - 1.
std::optional<std::uint64_t> identity_pid(const Json& arguments) {
  const Json* pid = member(arguments, "pid");
  if (pid == nullptr) return std::nullopt;
  if (pid->is_number_unsigned()) {
    const auto value = pid->get<std::uint64_t>();
    if (value == 0 || value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return value;
  }
  if (pid->is_number_integer()) {
    const auto value = pid->get<std::int64_t>();
    if (value <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(value);
  }
  return std::nullopt;
}

std::string windows_error(platform::Platform& platform, std::uint32_t code) {
  return desktop_session::windows_error_text(platform.errors(), code);
}

}  // namespace

const core::tool::ToolDefinition& kill_app_definition() {
  static const core::tool::LazyToolDefinition slot;
  return slot.get(build_kill_app_definition);
}

std::expected<std::optional<Json>, ProtectedResourceError> kill_app_process_fingerprint(platform::Platform& platform,
                                                                                       std::string_view operation,
                                                                                       const Json& arguments) {
  if (operation != "process_control") return std::optional<Json>{};
  const auto pid = identity_pid(arguments);
  if (!pid) return std::unexpected(ProtectedResourceError("kill_app requires a positive integer pid"));
  auto identity = win32::process_instance_identity(platform, *pid);
  if (!identity) return std::unexpected(ProtectedResourceError(std::move(identity.error())));
  Json fingerprint = Json::object();
  fingerprint["pid"] = identity->pid;
  fingerprint["start_time"] = identity->creation_time ? Json(*identity->creation_time) : Json(nullptr);
  fingerprint["executable"] = identity->executable ? Json(*identity->executable) : Json(nullptr);
  Json answer = Json::object();
  answer["kind"] = "process_instance";
  answer["fingerprint"] = std::move(fingerprint);
  return std::optional<Json>(std::move(answer));
}

std::expected<void, std::string> terminate_process_task(platform::Platform& platform, std::uint32_t pid) {
  auto& processes = platform.processes();
  auto opened =
      processes.open_process(pid, platform::process_access::terminate | platform::process_access::synchronize);
  if (!opened || !*opened) {
    const std::uint32_t code = opened ? platform.errors().last_error() : opened.error().code;
    return std::unexpected("OpenProcess(pid=" + std::to_string(pid) +
                           ", PROCESS_TERMINATE|PROCESS_SYNCHRONIZE) failed: " + windows_error(platform, code) +
                           ". The process may not exist, or the daemon lacks the right to terminate it. Try listing "
                           "processes first to confirm the pid is correct.");
  }
  const platform::ProcessHandle handle = *opened;
  const auto terminated = processes.terminate_process(handle, kExitCode);
  // The wait happens whatever the termination answered, and its answer is
  // not looked at: a process still shutting down is still a success.
  (void)processes.wait_for_process(handle, kExitWait);
  (void)processes.close_handle(handle);
  if (!terminated) {
    return std::unexpected("TerminateProcess(pid=" + std::to_string(pid) + ") failed: " +
                           windows_error(platform, terminated.error().code) +
                           ". The handle was opened successfully but the kill itself was rejected; this is unusual "
                           "for PROCESS_TERMINATE rights and may indicate a protected-process target (PPL, e.g. "
                           "csrss / system services).");
  }
  return {};
}

ToolResult kill_app_scope_stale_refusal(std::string_view message) {
  return contract::tool_refusal_result("protected_resource_scope_stale", message);
}

ToolResult kill_app_tool_run(platform::Platform& platform, const core::tool::CallContext& context,
                             const Json& arguments) {
  // The driver's own process, before anything is opened.
  const std::uint32_t own = platform.processes().current_process_id();
  const Json* asked = member(arguments, "pid");
  if (asked != nullptr && non_negative_integer(*asked) && asked->get<std::uint64_t>() == own) {
    return contract::tool_error_result_from_string("kill_app: refusing to terminate the driver's own process (pid " +
                                                   std::to_string(own) + ")");
  }

  // 1. The confirmed fingerprint, checked again against the live process.
  if (const Json* confirmed = member(arguments, "_protected_process_fingerprint")) {
    auto fresh = kill_app_process_fingerprint(platform, "process_control", arguments);
    if (!fresh) return kill_app_scope_stale_refusal(fresh.error().message);
    const Json* live = *fresh ? member(**fresh, "fingerprint") : nullptr;
    if (!strict_equal(live != nullptr ? *live : Json(nullptr), *confirmed)) {
      return kill_app_scope_stale_refusal("the process identity changed at the termination boundary");
    }
  }

  // 2. The pid.
  const Json* pid = member(arguments, "pid");
  if (pid == nullptr || !non_negative_integer(*pid)) {
    return contract::tool_error_result_from_string("kill_app: missing required integer field `pid`");
  }
  const auto value = pid->get<std::uint64_t>();
  if (value == 0 || value > std::numeric_limits<std::uint32_t>::max()) {
    return contract::tool_error_result_from_string("kill_app: `pid` must be a positive integer");
  }
  const auto target = static_cast<std::uint32_t>(value);

  // 3. The termination, one blocking step; a stopped call leaves it running
  // to its end.
  auto done = core::tool::run_blocking_step<std::expected<void, std::string>>(
      platform.clock(), context.stop, context.deadline,
      [platform = &platform, target] { return terminate_process_task(*platform, target); });
  if (!done) {
    return contract::tool_error_result_from_string("kill_app: blocking-task join error: " + done.error().text);
  }
  if (!*done) return contract::tool_error_result_from_string("kill_app: " + done->error());
  return contract::tool_result_text("\u2705 Terminated pid " + std::to_string(target) + ".");
}

std::unique_ptr<core::tool::Tool> make_kill_app_tool(const state::ToolMaterials& materials) {
  return std::make_unique<KillAppTool>(*materials.platform);
}

}  // namespace zor::driver::platform_windows::tools::kill_app
