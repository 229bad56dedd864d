#include "driver/core/args/runtime_output_keys.h"

#include <variant>

#include "driver/core/session/runtime_namespace.h"

namespace zor::driver::core::args {

void restore_runtime_output_keys(contract::ToolResult& result, std::string_view prefix) {
  for (auto& item : result.content) {
    if (auto* text = std::get_if<contract::TextContent>(&item)) {
      session::strip_prefix_occurrences(text->text, prefix);
    }
  }
  if (!result.structured_content || !session::strip_runtime_namespace_in_json(*result.structured_content, prefix)) {
    return;
  }
  Json structured = Json::object();
  structured["code"] = "runtime_output_key_collision";
  structured["execution_state"] = "unknown";
  result = contract::tool_result_set_structured(
      contract::tool_error_result_from_str("internal runtime namespace restoration produced a duplicate output key"),
      std::move(structured));
}

}  // namespace zor::driver::core::args
