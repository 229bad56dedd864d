#pragma once

// The result of one tool call, and the builders every tool and pipeline stage
// use. It lives with the contract because the contract's argument readers
// already answer with it; the driver core uses it as its own.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.h"
#include "driver/contract/outputs/action_record.h"

namespace zor::driver::contract {

struct TextContent {
  std::string text;
  std::optional<Json> annotations;
};

struct ImageContent {
  std::string data;  // base64 of the encoded image
  std::string mime_type;
  std::optional<Json> annotations;
};

using ContentItem = std::variant<TextContent, ImageContent>;

struct ToolResult {
  std::vector<ContentItem> content;
  std::optional<Json> structured_content;
  std::optional<bool> is_error;
  // What an action call did, for the history, the recorder and the public
  // action result. Internal: the wire forms below never write it.
  std::optional<outputs::ActionRecord> action_record;
};

// The structured content of a refused call, members in this order:
// {"status":"refused","refusal":{"code":…,"message":…}}. The message is the
// same text as the result's first text item.
struct ToolRefusal {
  std::string code;     // stable snake_case
  std::string message;  // plain English
};
Json to_json(const ToolRefusal& refusal);

// One text item, `is_error` true, no structured content.
ToolResult tool_error_result_from_str(std::string_view message);
ToolResult tool_error_result_from_string(std::string message);
// One text item, no flag, no structured content.
ToolResult tool_result_text(std::string text);
// Replaces the structured content.
ToolResult tool_result_set_structured(ToolResult result, Json structured);
// {"status":"refused","refusal":{"code","message"}} with the message as the
// one text item and `is_error` true.
ToolResult tool_refusal_result(std::string_view code, std::string_view message);
// The refusal object alone.
Json tool_refusal_json(std::string_view code, std::string_view message);

// The refusal of arguments a tool could not read: one text item
// "{tool}: invalid arguments: {detail}", `is_error` true, and the structured
// content {"code":"invalid_arguments","tool","detail"} in this order.
ToolResult invalid_arguments_result(std::string_view tool, std::string_view detail);

ContentItem new_png_image_content(std::string base64);
ContentItem new_jpeg_image_content(std::string base64);

// The MCP tools/call result form: "content", then "isError" when the flag is
// set, then "structuredContent" when present.
Json tool_result_to_mcp_json(const ToolResult& result);

// The same form as compact JSON text, written straight into one buffer
// without building a tree for the items (image data can be megabytes).
// Invalid UTF-8 inside a string is written as U+FFFD, as everywhere else, so
// writing never fails.
std::string tool_result_to_mcp_text(const ToolResult& result);

}  // namespace zor::driver::contract
