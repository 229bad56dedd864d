#pragma once

// The data and result texts of a call's dispatch and completion: the tools
// whose calls are never recorded as turns, the deprecated tools and what to
// call instead (both read from the tool records), and the results the last
// steps build themselves.

#include <span>
#include <string>
#include <string_view>

#include "driver/contract/facts/tool_facts.h"
#include "driver/contract/tool_result.h"
#include "driver/core/session/call_session.h"

namespace zor::driver::core::authz {
struct SessionAuthorizationContext;
}  // namespace zor::driver::core::authz

namespace zor::driver::core::pipeline {

inline constexpr std::string_view kSessionEndingText = "session is ending";
inline constexpr std::string_view kAuthorizationNotActiveText = "authorization context is not active";

// The release after which the deprecated tools are gone.
inline constexpr std::string_view kDeprecatedToolRemovalDate = "26 Nov 2026";

struct DeprecatedTool {
  std::string_view tool;
  std::string_view instead;
};

// The tools whose record says what to do instead, in record order.
std::span<const DeprecatedTool> deprecated_tools();

// "Deprecated: `tool` still works but will be removed in the first Zor
// Driver release after 26 Nov 2026. Instead: …." for a deprecated tool,
// else empty.
std::string deprecation_note(std::string_view tool);
std::string deprecation_note(const contract::ToolFacts* tool);

// The tools whose calls are never recorded as turns, by name (a tool whose
// definition is read-only is not recorded either).
std::span<const std::string_view> never_recorded_tools();
bool never_recorded_as_turn(std::string_view tool);
bool never_recorded_as_turn(const contract::ToolFacts* tool);

// "Note: `requested` is deprecated and will be removed in a future release;
// call `canonical` instead."
std::string legacy_name_note(std::string_view requested, std::string_view canonical);

// The key the launched-process registry keeps a call's processes under:
// its session label, or the runtime's anonymous key for a call without one.
// Termination checks and launches use the same key.
std::string launched_process_registry_key(const session::CallSessionIdentity& binding,
                                          const authz::SessionAuthorizationContext& context);

// The two checks of a finished result against the contract.
enum class OutputMismatch { action_outcome, typed_output };

// The text error that replaces a result failing a check: "internal action
// outcome mismatch for <tool>: <detail>; the tool may have executed. Verify
// state before retrying." (or "internal typed output mismatch …") with
// {"code", "execution_state": "unknown", "tool", "detail"}. The tool may
// already have acted, so nothing is undone and the caller is told so.
contract::ToolResult output_mismatch_result(OutputMismatch kind, std::string_view tool, std::string_view detail);

}  // namespace zor::driver::core::pipeline
