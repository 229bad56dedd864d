#include "driver/core/steps/refused_tool_result.h"

namespace zor::driver::core::steps {

contract::ToolResult refused_tool_result(std::string_view code, std::string_view message) {
  return contract::tool_refusal_result(code, message);
}

}  // namespace zor::driver::core::steps
