#pragma once

// The last step of a driver tool's result before it leaves the process as the
// result of an MCP "tools/call" request. The caller on the other end can rely
// on three things:
//
//  1. every error result carries a structured object with a "code" (or the
//     "refusal" or "status" the tool put there itself);
//  2. every successful result of a tool that advertises an output schema
//     carries structured content that fits that schema (the very one the
//     tools list publishes) and the contract's typed check; one that does not
//     is replaced by a "tool_output_invalid" failure that keeps what the tool
//     returned and warns that the tool may already have acted;
//  3. window identifiers a double cannot hold travel as decimal text.
//
// Refusals and other coded results (an object with "refusal", "status" or
// "code") pass unvalidated. Shaping never fails: whatever goes wrong becomes
// a failure result. Objects are edited by the project's member convention: a
// removed member's place is taken by the object's last member, an added one
// goes last.
//
// The published output schemas are compiled once per tool name per process
// into `output_schema_cache()`, under its one lock; validation runs outside
// the lock on a shared handle, so results of one tool never wait for each
// other. A schema that is missing or does not compile is remembered as its
// error text, and every later result of that tool fails the same way: a
// changed schema takes a new process.

#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/json.h"
#include "driver/contract/jsonschema/validator.h"

namespace zor::driver::core::protocol {

// Follows the message of every "tool_output_invalid" failure.
inline constexpr std::string_view kOutputFailureSuffix =
    "; the tool may have executed. Verify state before retrying.";

// Where a cache finds a tool's published output schema (none: the tool
// publishes none).
using OutputSchemaSource = std::function<std::optional<Json>(std::string_view tool)>;

// Compiled output schemas by tool name, or the error text that stands for
// one. Filled one name at a time on first need, never emptied. A failure
// (an exception) while the lock is held makes the cache unusable: from then
// on every lookup answers "output schema cache unavailable".
class OutputSchemaCache {
 public:
  explicit OutputSchemaCache(OutputSchemaSource source);

  // The compiled schema of `tool` (a handle sharing the compiled program),
  // or the reason there is none.
  std::expected<contract::jsonschema::CompiledSchema, std::string> schema_for(std::string_view tool);

 private:
  using Entry = std::variant<contract::jsonschema::CompiledSchema, std::string>;

  Entry make_entry(std::string_view tool) const;

  OutputSchemaSource source_;
  std::mutex mutex_;
  bool unusable_ = false;
  std::map<std::string, Entry, std::less<>> entries_;
};

// The process's cache, over the schemas the tools list publishes
// (`contract::tool_output_schema`).
OutputSchemaCache& output_schema_cache();

// {"content": [{"type": "text", "text": message + kOutputFailureSuffix}],
//  "isError": true,
//  "structuredContent": {"code": "tool_output_invalid", "execution_state": "unknown"}}
Json output_failure_result(std::string_view message);

// The failure of `message`, followed in "content" by the items of the
// result's "content" (when an array) and holding the result's
// "structuredContent" (when present, null too) as "invalid_output". The
// result is consumed: its parts are moved, never copied.
Json output_mismatch_result(Json result, std::string_view message);

// The result of `tool_name` as it is sent; `result` is consumed.
Json mcp_tool_call_result(std::string_view tool_name, Json result);
// The same, with the schemas of `cache`.
Json mcp_tool_call_result(std::string_view tool_name, Json result, OutputSchemaCache& cache);

}  // namespace zor::driver::core::protocol
