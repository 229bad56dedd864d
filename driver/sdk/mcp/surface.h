#pragma once

// The driver's MCP message surface, written once and served on two roads:
// the device agent's "/mcp" route (which keeps its own envelope, its token,
// the owner's limits, the vault's placeholders and its withheld tools) and
// `zor mcp`, the driver over MCP's stdio transport. Both answer
// initialize, ping, tools/list, tools/call, the skill's resources and the
// skill itself from here; a carrier only says how its tools are listed and
// called.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/json.h"

namespace zor::driver::sdk::mcp {

// JSON-RPC 2.0 error codes.
inline constexpr std::int64_t kParseError = -32700;
inline constexpr std::int64_t kInvalidRequest = -32600;
inline constexpr std::int64_t kMethodNotFound = -32601;
inline constexpr std::int64_t kInvalidParams = -32602;
inline constexpr std::int64_t kInternalError = -32603;

// {"jsonrpc": "2.0", "id", "result"}.
Json jsonrpc_result_response(Json id, Json result);
// {"jsonrpc": "2.0", "id", "error": {"code", "message"}}; never "data".
Json jsonrpc_error_response(Json id, std::int64_t code, std::string message);

// A failure of the carrier that is answered as a JSON-RPC error.
struct McpFailure {
  std::int64_t code = kInternalError;
  std::string message;
};

// What a carrier offers the surface.
class McpToolHost {
 public:
  virtual ~McpToolHost() = default;
  // The tools the carrier offers (the array of tools/list's "tools").
  virtual std::expected<Json, McpFailure> list_tools() = 0;
  // One tools/call. `name` is the request's "name" as it came (empty when it
  // is missing or not a string), `arguments` its "arguments" ({} when
  // missing). The answer is the tools/call result as it is sent; a refusal
  // is a tool result with "isError" true. A call whose stop was requested
  // may answer anything: the carrier decides whether it is sent.
  virtual std::expected<Json, McpFailure> call_tool(std::string_view name, const Json& arguments,
                                                    std::stop_token stop) = 0;
  // The tools/list result ({"tools": [...]}) as the line text of `zor mcp`
  // (`mcp_line_text`), when the carrier keeps it finished; null when it
  // keeps none (the answer is then built from list_tools). The bytes equal
  // mcp_line_text(mcp_tools_list_result(list_tools())).
  virtual std::expected<std::shared_ptr<const std::string>, McpFailure> tools_list_result_line() {
    return std::shared_ptr<const std::string>();
  }
};

// tools/list's result: {"tools": tools}.
Json mcp_tools_list_result(Json tools);

// A message as one line of `zor mcp`: compact, invalid UTF-8 replaced.
std::string mcp_line_text(const Json& message);

// The line of a result response whose result is already line text:
// byte for byte mcp_line_text(jsonrpc_result_response(id, result)).
std::string mcp_result_line(const Json& id, std::string_view result_text);

// One request as the carrier read it: the method, and the params (null
// value: none). The carrier keeps the id and gives it back itself.
struct McpRequest {
  std::string_view method;
  const Json& params;
};

// Whether the method is answered here without the carrier's tools (ping,
// initialize, the skill's resources and the skill): such an answer is
// quick and never waits for a tool.
bool mcp_answers_without_tools(std::string_view method);

// The result of one request, or its JSON-RPC error (unknown method -32601
// "no method <m>", bad params -32602, a carrier's failure as it says).
std::expected<Json, McpFailure> mcp_answer(McpToolHost& host, const McpRequest& request, std::stop_token stop = {});

// The same as a whole JSON-RPC response carrying `id`.
Json mcp_response(McpToolHost& host, const McpRequest& request, Json id, std::stop_token stop = {});

}  // namespace zor::driver::sdk::mcp
