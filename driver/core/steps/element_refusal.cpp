#include "driver/core/steps/element_refusal.h"

namespace zor::driver::core::steps {

contract::ToolResult element_refusal(std::string_view code, std::string_view message) {
  return contract::tool_refusal_result(code, message);
}

}  // namespace zor::driver::core::steps
