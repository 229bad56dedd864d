#pragma once

// The Windows `right_click` and `double_click` tools: their published
// definitions and their tool objects, which hold the platform and the
// driver state and run `run_pointer_click` with their own spec. Both are
// registered behind the window-target check.

#include <memory>
#include <utility>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/tool/tool.h"
#include "driver/platform-windows/tools/pointer_clicks/pointer_click.h"

namespace zor::driver::platform_windows::state {
struct ToolMaterials;
}  // namespace zor::driver::platform_windows::state

namespace zor::driver::platform_windows::tools::pointer_clicks {

// Built once, on first use, and kept for the life of the process.
core::tool::ToolDefinition build_right_click_definition();
core::tool::ToolDefinition build_double_click_definition();
const core::tool::ToolDefinition& right_click_definition();
const core::tool::ToolDefinition& double_click_definition();

class RightClickTool final : public core::tool::Tool {
 public:
  explicit RightClickTool(PointerClickEnv env) : env_(std::move(env)) {}
  const core::tool::ToolDefinition& definition() const override { return right_click_definition(); }
  contract::ToolResult call(const core::tool::CallContext& context, Json arguments) const override {
    return run_pointer_click(right_click_spec(), env_, context, arguments);
  }

 private:
  PointerClickEnv env_;
};

class DoubleClickTool final : public core::tool::Tool {
 public:
  explicit DoubleClickTool(PointerClickEnv env) : env_(std::move(env)) {}
  const core::tool::ToolDefinition& definition() const override { return double_click_definition(); }
  contract::ToolResult call(const core::tool::CallContext& context, Json arguments) const override {
    return run_pointer_click(double_click_spec(), env_, context, arguments);
  }

 private:
  PointerClickEnv env_;
};

// The build's factories (each needs the desktop and the driver state, as the
// click does); both are wrapped by the build.
std::unique_ptr<core::tool::Tool> make_double_click_tool(const state::ToolMaterials& materials);
std::unique_ptr<core::tool::Tool> make_right_click_tool(const state::ToolMaterials& materials);

}  // namespace zor::driver::platform_windows::tools::pointer_clicks
