#include "driver/core/script/driver_call.h"

#include "driver/core/pipeline/nested_entry.h"
#include "driver/core/script/report.h"

namespace zor::driver::core::script {


HostReply shape_script_tool_result(ScriptCallContext& context, const contract::ToolResult& result) {
  std::string text;
  for (const auto& item : result.content) {
    if (const auto* piece = std::get_if<contract::TextContent>(&item)) {
      if (!text.empty()) text.push_back('\n');
      text += piece->text;
    } else {
      context.images.push_back(item);
      while (context.images.size() > kKeptImages) context.images.erase(context.images.begin());
    }
  }
  const std::optional<Json>& structured = result.structured_content;
  if (!result.is_error.value_or(false)) {
    Json value = Json::object();
    if (structured && structured->is_object()) {
      value = *structured;
    } else if (structured) {
      value["result"] = *structured;
    }
    if (!text.empty() && !value.contains("text")) value["text"] = truncate_chars(text, kScriptTextLimit);
    return value;
  }
  std::string message = text.empty() ? std::string("failed") : truncate_chars(first_line_of(text), kScriptFailureLimit);
  std::string code = "tool_error";
  if (structured && structured->is_object()) {
    if (auto c = structured->find("code"); c != structured->end() && c->is_string()) code = c->get<std::string>();
    if (auto hint = structured->find("hint"); hint != structured->end() && hint->is_string()) {
      message += " Hint: " + hint->get<std::string>();
    }
  }
  return HostOperationError{std::move(message), std::move(code)};
}

HostReply call_script_tool(ScriptCallContext& context, const tool::CallContext& operation,
                           const pipeline::DriverContext& driver, const std::string& tool, Json arguments) {
  if (context.public_session_label) arguments["session"] = *context.public_session_label;
  // The step-pacing scope: the nested call's own context says it is a step
  // of a script; the run_script call's context is left as it is.
  tool::CallContext nested = operation;
  nested.batch_step = true;
  auto result = pipeline::bind_nested_action_to_session(driver, tool, std::move(arguments), &nested);
  if (!result) return HostOperationError{"the script's wall-time limit was reached", "timeout"};
  return shape_script_tool_result(context, *result);
}

}  // namespace zor::driver::core::script
