#pragma once

// The host's side of one tool call: the caller's argument text turned into
// the arguments object, and the driver's raw result (the tool-call result
// form: "content", "structuredContent", "isError") turned into a typed
// result. Action tools must answer with an `ActionResult` that reads and
// passes the contract's consistency rules, `verify_state` with a
// `VerifyStateOutput`; a result that breaks the contract fails the whole
// call with an error naming the tool, and nothing of it reaches the caller.
//
// Both are pure functions: no state, no locks, no I/O.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "driver/contract/outputs/action_result.h"
#include "driver/contract/verification/verify_state.h"
#include "driver/sdk/error.h"

namespace zor::driver::sdk {

// An image item of the content, as received: the base64 text is neither
// decoded nor checked.
struct ToolImage {
  std::string mime_type;
  std::string data;

  friend bool operator==(const ToolImage&, const ToolImage&) = default;
};

struct TypedToolResult {
  // The texts of the text items, in content order, one line feed between
  // two; empty when there is none.
  std::string text;
  // The image items that carry a string "mimeType" and a string "data".
  std::vector<ToolImage> images;
  // The whole result as compact JSON text, members in arrival order.
  std::string raw_json;
  // The structured content as compact JSON text, when it is an object. This
  // is the only form the structured content is kept in: readers parse it
  // again.
  std::optional<std::string> structured_json;
  // The structured content's "code" when a string, else its refusal's.
  std::optional<std::string> refusal_code;
  // Only for a `verify_state` call that is not an error.
  std::optional<contract::verification::VerifyStateOutput> verify_state_output;
  // Only for an action tool's call that is not an error.
  std::optional<contract::outputs::ActionResult> action_result;
  // "isError" is the JSON value true.
  bool is_error = false;
  // The structured content's "degraded" when it is a boolean.
  bool degraded = false;
};

inline constexpr std::string_view kArgumentsNotObject = "arguments must be a JSON object";
inline constexpr std::string_view kResultNotObject = "tool result must be a JSON object";

// The arguments of a call from their text, read strictly (one value, bounded
// size and depth). Text that does not read fails with `InvalidArguments`
// carrying the reader's description and " at line L column C"; a value that
// is not an object with "arguments must be a JSON object".
std::expected<Json, SdkError> parse_tool_arguments(std::string_view tool, std::string_view text);

// Decodes the raw result of a call of `tool`; every failure is an
// `InvalidDaemonResponse`. The value is taken over: the image data is moved
// out of it, never copied.
std::expected<TypedToolResult, SdkError> decode_tool_result(std::string_view tool, Json result);

}  // namespace zor::driver::sdk
