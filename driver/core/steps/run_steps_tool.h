#pragma once

// `run_steps`: the tool that runs a bounded, ordered list of action-tool
// calls in one call. Its definition (the description the agent reads, the
// input schema with every bound, the four hints) is built once per process;
// the tool object holds only the shared cell through which it finds the
// registry it belongs to.

#include <memory>

#include "driver/core/tool/registry.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::steps {

// The definition, built on first use (concurrent first callers wait for the
// one build) and shared read-only for the life of the process.
const tool::ToolDefinition& run_steps_definition();

// Builds a fresh definition (what `run_steps_definition` keeps).
tool::ToolDefinition build_run_steps_definition();

class RunStepsTool final : public tool::Tool {
 public:
  explicit RunStepsTool(std::shared_ptr<tool::RegistrySlot> registry) : registry_(std::move(registry)) {}

  const tool::ToolDefinition& definition() const override { return run_steps_definition(); }
  // "run_steps is not available: registry not initialised yet." while the
  // cell is empty; the "invalid_batch" refusal of a request that does not
  // parse; the same "not available" text when the cell holds no driver
  // context; otherwise the batch's run and report (an error result when
  // the call was stopped before it ended).
  tool::ToolResult call(const tool::CallContext& context, Json arguments) const override;

 private:
  std::shared_ptr<tool::RegistrySlot> registry_;
};

}  // namespace zor::driver::core::steps
