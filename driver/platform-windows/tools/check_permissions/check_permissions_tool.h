#pragma once

// The `check_permissions` tool: what the driver's own process may do on
// this computer. Windows asks no permission for desktop automation, so the
// report holds three facts: the integrity level of the process's token
// (and from it whether it runs elevated), that UI Automation needs no
// special permission, and that posted-message input is available. Only the
// first is measured, by a small PowerShell probe that reads the driver
// process's own token and prints the label's RID.
//
// The probe is the system folder's Windows PowerShell, started by its full
// path (never found through the search path), as a blocking step of the
// call: the call's stop request ends the wait, the program is ended after
// `kProbeWait` and at most `kProbeOutputLimit` bytes of its output are
// kept. The tool never fails: a probe that cannot start, runs too long,
// exits non-zero or prints anything but one unsigned 32-bit decimal number
// reports the level as "Unavailable". Its arguments are not read.

#include <memory>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/tool/tool.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::state {
struct ToolMaterials;
}  // namespace zor::driver::platform_windows::state

namespace zor::driver::platform_windows::tools::check_permissions {

inline constexpr std::string_view kCheckPermissionsName = "check_permissions";
inline constexpr std::chrono::seconds kProbeWait{30};
inline constexpr std::size_t kProbeOutputLimit = 64 * 1024;
// Below the system folder.
inline constexpr std::u16string_view kPowerShellRelativePath = u"WindowsPowerShell\\v1.0\\powershell.exe";

const core::tool::ToolDefinition& check_permissions_definition();

// The probe script, ending with the process id in decimal.
std::string integrity_probe_script(std::uint32_t pid);

// The RID the probe printed: its output as UTF-8 (invalid sequences
// replaced), trimmed of white space, as an unsigned 32-bit decimal number
// with an optional leading "+"; nothing for anything else.
std::optional<std::uint32_t> parse_probe_rid(std::string_view output);

// "Untrusted", "Low", "Medium", "Medium+", "High", "System" or "Unknown".
std::string_view integrity_level_name(std::uint32_t rid);

// The report for a RID, or for none ("Unavailable").
contract::ToolResult permission_report(std::optional<std::uint32_t> rid);

contract::ToolResult check_permissions_run(platform::Platform& platform, const core::tool::CallContext& context);

// Reads the desktop `platform`, which must outlive it.
class CheckPermissionsTool final : public core::tool::Tool {
 public:
  explicit CheckPermissionsTool(platform::Platform& platform) : platform_(platform) {}

  const core::tool::ToolDefinition& definition() const override { return check_permissions_definition(); }
  contract::ToolResult call(const core::tool::CallContext& context, Json) const override {
    return check_permissions_run(platform_, context);
  }

 private:
  platform::Platform& platform_;
};

// The build's factory (it needs the desktop).
std::unique_ptr<core::tool::Tool> make_check_permissions_tool(const state::ToolMaterials& materials);

}  // namespace zor::driver::platform_windows::tools::check_permissions
