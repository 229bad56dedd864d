#pragma once
// The run_script tool: its definition, its argument checks and its call,
// which hands an accepted script to the execution.

#include <memory>
#include <string>

#include "common/json.h"
#include "driver/core/script/execution.h"
#include "driver/core/tool/registry.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::script {

// Built once, read-only afterwards.
const tool::ToolDefinition& run_script_definition();

// Checks the arguments in order and runs an accepted script; the
// rejection form is one text item "run_script rejected: " + message with
// {"ok":false,"code":"invalid_script","detail":message}.
tool::ToolResult run_script_entry(const tool::RegistrySlot& slot, const tool::CallContext& context,
                                  const Json& arguments, const ExecutionSettings& settings);

class RunScriptTool final : public tool::Tool {
 public:
  RunScriptTool(std::shared_ptr<tool::RegistrySlot> slot, ExecutionSettings settings)
      : slot_(std::move(slot)), settings_(std::move(settings)) {}
  const tool::ToolDefinition& definition() const override { return run_script_definition(); }
  tool::ToolResult call(const tool::CallContext& context, Json arguments) const override;

 private:
  std::shared_ptr<tool::RegistrySlot> slot_;
  ExecutionSettings settings_;
};

}  // namespace zor::driver::core::script
