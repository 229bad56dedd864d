#pragma once
// The run report of one run_script call: a text for the agent, the same as
// a structured object, and the images the script's driver calls produced.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/script/engine_process.h"

namespace zor::driver::core::script {

// One finished driver call of a script (sleep is not logged).
struct ScriptCallRecord {
  std::string op;
  std::string detail;
  std::chrono::nanoseconds duration{0};
  std::uint32_t call = 0;
  std::uint32_t line = 0;  // 0 when there is none
  bool ok = false;
};

inline constexpr std::string_view kAbandonedEngineText =
    "the script did not stop after its wall-time limit; its engine was abandoned";

// The first `limit` Unicode scalar values of `text` and "…" when it has
// more; the text itself otherwise.
std::string truncate_chars(std::string_view text, std::size_t limit);

// Up to the first line feed, without a carriage return before it.
std::string_view first_line_of(std::string_view text);

// The detail a call record shows for a driver call's result.
std::string summarize_call_result(const HostReply& result);

// The report; no outcome means the engine was abandoned.
contract::ToolResult assemble_script_result(const std::optional<ScriptOutcome>& outcome,
                                            const std::vector<ScriptCallRecord>& calls,
                                            const std::vector<contract::ContentItem>& images,
                                            std::chrono::nanoseconds elapsed, std::uint32_t max_calls);

}  // namespace zor::driver::core::script
