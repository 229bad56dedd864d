#pragma once

// The "/mcp" route: one JSON-RPC 2.0 message per request, answered in the
// same exchange (JSON null for a notification). No state between requests,
// no streaming, no message of the agent's own. The route reads its own
// envelope ({"message": ...}, the four-element array form, ids kept as
// written) and answers the rest with the driver's MCP surface
// (driver/sdk/mcp/surface.h), whose tools are those of tools.h: the
// driver's list less the withheld tools, calls through the owner's limits
// and the vault's placeholders.

#include <cstdint>
#include <expected>
#include <string>

#include "common/json.h"
#include "common/json_text.h"
#include "driver/sdk/mcp/surface.h"
#include "infra/device-agent/shared/error.h"
#include "infra/device-agent/shared/driver_bridge/tools.h"

namespace zor::infra::device_agent::shared {

inline constexpr std::string_view kMcpEnvelopeRefusal = "message is one MCP message: {jsonrpc, id, method, params}";

// The driver's own response shapes.
using driver::sdk::mcp::jsonrpc_error_response;
using driver::sdk::mcp::jsonrpc_result_response;

// Whether the body's message object named a member twice (a record cut
// short counts as yes): such a message is refused before anything runs.
bool mcp_message_repeated_a_member(const RepeatedMembers* repeated);

// Where the request task asks the reading to keep an id's text: the id of a
// message object, and of the four-element array form.
inline constexpr std::string_view kMcpIdPointer = "/message/id";
inline constexpr std::string_view kMcpArrayIdPointer = "/message/1";

// The route's handler. `arguments` is the request's body; `repeated` the
// objects of the body that named a member twice (null: not recorded), so a
// message object with a repeated member is refused. A body that is not an
// object is AttributeError; a message that is not one MCP message is
// BadRequest kMcpEnvelopeRefusal; everything after is answered inside
// JSON-RPC, a refused tool call as a tool result. The answer's id is the
// request's as it came: an id the tree holds as a double or as -0 goes back
// as its text in `number_texts` (kept at kMcpIdPointer or
// kMcpArrayIdPointer), so "1.50", "1e2" and integers of any length come
// back byte for byte; without that text it is written as the tree holds it.
std::expected<Json, AgentError> mcp_handle_message(const McpCallHost& host, const Json& arguments,
                                                   const RepeatedMembers* repeated,
                                                   const NumberTexts* number_texts = nullptr);

}  // namespace zor::infra::device_agent::shared
