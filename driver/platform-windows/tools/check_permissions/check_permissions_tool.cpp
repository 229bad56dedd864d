#include "driver/platform-windows/tools/check_permissions/check_permissions_tool.h"

#include <charconv>
#include <cstdio>
#include <functional>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "common/utf8.h"
#include "driver/core/tool/blocking_step.h"
#include "driver/core/tool/frame.h"
#include "driver/platform-windows/win32/system_directory.h"
#include "platform/text.h"
#include "driver/platform-windows/state/tool_materials.h"

namespace zor::driver::platform_windows::tools::check_permissions {
namespace {

using contract::ToolResult;

constexpr std::string_view kProbeScriptBody = R"ps($ErrorActionPreference = 'Stop'
Add-Type -TypeDefinition @"
using System;
using System.Runtime.InteropServices;
public static class IL {
    [DllImport("kernel32.dll", SetLastError = true)]
    static extern IntPtr OpenProcess(uint access, bool inherit, int pid);
    [DllImport("kernel32.dll", SetLastError = true)]
    static extern bool CloseHandle(IntPtr handle);
    [DllImport("advapi32.dll", SetLastError = true)]
    static extern bool OpenProcessToken(IntPtr process, uint access, out IntPtr token);
    [DllImport("advapi32.dll", SetLastError = true)]
    static extern bool GetTokenInformation(IntPtr token, int infoClass, IntPtr info, int length, out int returned);
    [DllImport("advapi32.dll")]
    static extern IntPtr GetSidSubAuthority(IntPtr sid, uint index);
    [DllImport("advapi32.dll")]
    static extern IntPtr GetSidSubAuthorityCount(IntPtr sid);
    public static uint? Rid(int pid) {
        IntPtr process = OpenProcess(0x1000, false, pid);
        if (process == IntPtr.Zero) { return null; }
        try {
            IntPtr token;
            if (!OpenProcessToken(process, 0x8, out token)) { return null; }
            try {
                int size;
                GetTokenInformation(token, 25, IntPtr.Zero, 0, out size);
                if (size == 0) { return null; }
                IntPtr buffer = Marshal.AllocHGlobal(size);
                try {
                    if (!GetTokenInformation(token, 25, buffer, size, out size)) { return null; }
                    IntPtr sid = Marshal.ReadIntPtr(buffer);
                    int count = Marshal.ReadByte(GetSidSubAuthorityCount(sid));
                    return (uint)Marshal.ReadInt32(GetSidSubAuthority(sid, (uint)(count - 1)));
                } finally { Marshal.FreeHGlobal(buffer); }
            } finally { CloseHandle(token); }
        } finally { CloseHandle(process); }
    }
}
"@
)ps";

constexpr std::string_view kUiaLine = "UIA accessibility: available (no special permission needed)";
constexpr std::string_view kPostMessageLine = "PostMessage injection: available";

// Runs the probe; nothing when it gave no RID.
std::optional<std::uint32_t> run_integrity_probe(platform::Platform& platform) {
  const auto path = win32::system_program_path(platform.system(), kPowerShellRelativePath);
  if (!path) return std::nullopt;
  const std::string script = integrity_probe_script(platform.processes().current_process_id());
  const std::vector<std::u16string> arguments{u"-NoProfile", u"-NonInteractive", u"-ExecutionPolicy", u"Bypass",
                                              u"-Command",   platform::utf8_to_utf16(script)};
  auto run = platform.processes().run_program(*path, arguments, kProbeWait, kProbeOutputLimit);
  if (!run || run->timed_out || run->exit_code != 0) return std::nullopt;
  return parse_probe_rid(run->standard_output);
}

}  // namespace

const core::tool::ToolDefinition& check_permissions_definition() {
  static const core::tool::ToolDefinition* definition = [] {
    Json prompt = Json::object();
    prompt["type"] = "boolean";
    prompt["description"] = "Accepted and ignored: Windows has no permission prompts, so the call only reports state.";
    return new core::tool::ToolDefinition(core::tool::hand_built_definition({
        .name = kCheckPermissionsName,
        .description = "Check required permissions for zor-driver-rs on Windows.",
        .properties = {{"prompt", std::move(prompt)}},
        .annotations = {.read_only_hint = true, .idempotent_hint = true},
        .with_session = false,
    }));
  }();
  return *definition;
}

std::string integrity_probe_script(std::uint32_t pid) {
  std::string script(kProbeScriptBody);
  script += "$rid = [IL]::Rid(" + std::to_string(pid) + ")\n";
  script += "if ($null -ne $rid) { Write-Output ([int]$rid) }";
  return script;
}

std::optional<std::uint32_t> parse_probe_rid(std::string_view output) {
  const std::u16string wide = platform::utf8_to_utf16(output);
  std::size_t begin = 0;
  std::size_t end = wide.size();
  while (begin < end && is_unicode_white_space(wide[begin])) ++begin;
  while (end > begin && is_unicode_white_space(wide[end - 1])) --end;
  const std::string text = platform::utf16_to_utf8(std::u16string_view(wide).substr(begin, end - begin));
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  std::uint32_t rid = 0;
  const auto [at, error] = std::from_chars(digits.data(), digits.data() + digits.size(), rid);
  if (error != std::errc{} || at != digits.data() + digits.size()) return std::nullopt;
  return rid;
}

std::string_view integrity_level_name(std::uint32_t rid) {
  switch (rid) {
    case 0x0000: return "Untrusted";
    case 0x1000: return "Low";
    case 0x2000: return "Medium";
    case 0x2100: return "Medium+";
    case 0x3000: return "High";
    case 0x4000: return "System";
    default: return "Unknown";
  }
}

ToolResult permission_report(std::optional<std::uint32_t> rid) {
  std::string first_line;
  Json structured = Json::object();
  if (rid) {
    const bool elevated = *rid >= 0x3000;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(*rid));
    first_line = "Process integrity level: " + std::string(integrity_level_name(*rid)) + " (RID 0x" + hex + ", " +
                 (elevated ? "elevated" : "non-elevated") + ")";
    structured["elevated"] = elevated;
    structured["integrity_level"] = integrity_level_name(*rid);
    structured["integrity_level_rid"] = *rid;
  } else {
    first_line = "Process integrity level: Unavailable (token query failed)";
    structured["elevated"] = false;
    structured["integrity_level"] = "Unavailable";
    structured["integrity_level_rid"] = nullptr;
  }
  structured["uia"] = true;
  structured["post_message"] = true;
  return contract::tool_result_set_structured(
      contract::tool_result_text(first_line + "\n" + std::string(kUiaLine) + "\n" + std::string(kPostMessageLine)),
      std::move(structured));
}

ToolResult check_permissions_run(platform::Platform& platform, const core::tool::CallContext& context) {
  auto rid = core::tool::run_blocking_step<std::optional<std::uint32_t>>(
      platform.clock(), context.stop, context.deadline,
      [platform = &platform]() -> std::optional<std::uint32_t> { return run_integrity_probe(*platform); });
  return permission_report(rid ? *rid : std::nullopt);
}

std::unique_ptr<core::tool::Tool> make_check_permissions_tool(const state::ToolMaterials& materials) {
  return std::make_unique<CheckPermissionsTool>(*materials.platform);
}

}  // namespace zor::driver::platform_windows::tools::check_permissions
