#pragma once

// The Windows `kill_app` tool: force-terminates one process by pid, the
// escalation after a polite close has failed.
//
// Its calls are process control: the pipeline asks this tool for the
// fingerprint of the live process ({pid, start_time, executable}), has it
// confirmed, hands it back under `_protected_process_fingerprint` and
// re-proves it right before dispatch; the call compares it once more at the
// termination boundary, so a pid the system has reused in between is never
// ended. The driver's own process is refused before anything is opened:
// ending it would end the driver and the host that embeds it.

#include <memory>
#include <cstdint>
#include <expected>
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

namespace zor::driver::platform_windows::tools::kill_app {

// The tool's published definition, built on first use and shared for the
// life of the process.
const core::tool::ToolDefinition& kill_app_definition();

// The identity hook: none without a lookup for any operation but
// "process_control"; "kill_app requires a positive integer pid" unless
// `pid` is an integer from 1 to 2^63 - 1; else {"kind": "process_instance",
// "fingerprint": {"pid", "start_time", "executable"}} of the live process,
// or the lookup's failure as the message (no code).
std::expected<std::optional<Json>, core::tool::ProtectedResourceError> kill_app_process_fingerprint(
    platform::Platform& platform, std::string_view operation, const Json& arguments);

// OpenProcess with exactly PROCESS_TERMINATE | SYNCHRONIZE, TerminateProcess
// with exit code 1, a wait of up to 2,000 ms of the desktop's clock whatever
// the termination answered, CloseHandle. The error texts are the open's and
// the termination's. Blocking.
std::expected<void, std::string> terminate_process_task(platform::Platform& platform, std::uint32_t pid);

// The refusal of a process identity not proven at the termination boundary.
contract::ToolResult kill_app_scope_stale_refusal(std::string_view message);

contract::ToolResult kill_app_tool_run(platform::Platform& platform, const core::tool::CallContext& context,
                                       const Json& arguments);

class KillAppTool final : public core::tool::Tool {
 public:
  explicit KillAppTool(platform::Platform& platform) : platform_(platform) {}

  const core::tool::ToolDefinition& definition() const override { return kill_app_definition(); }
  std::expected<std::optional<Json>, core::tool::ProtectedResourceError> protected_resource_identity(
      const core::tool::CallContext&, std::string_view operation, const Json& arguments) const override {
    return kill_app_process_fingerprint(platform_, operation, arguments);
  }
  contract::ToolResult call(const core::tool::CallContext& context, Json arguments) const override {
    return kill_app_tool_run(platform_, context, arguments);
  }

 private:
  platform::Platform& platform_;
};

// The build's factory (it needs the desktop). The termination holds nothing of
// the driver's state; its identity hook answers the pipeline's process
// fingerprints.
std::unique_ptr<core::tool::Tool> make_kill_app_tool(const state::ToolMaterials& materials);

}  // namespace zor::driver::platform_windows::tools::kill_app
