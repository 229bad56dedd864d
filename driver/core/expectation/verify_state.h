#pragma once

// The `verify_state` tool: checks that one exact window shows what the agent
// expects. It samples the window until every predicate has held in the
// required number of consecutive samples or its time runs out, and reports a
// verdict per predicate and overall (a verdict is data: the error flag is
// never set for one). It may add the window's final screenshot for the
// caller to interpret itself.

#include <memory>

#include "common/clock.h"
#include "common/json.h"
#include "driver/core/expectation/observer.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::expectation {

// The definition built from `catalog`'s "verify_state" entry; a catalog
// without it stops the process with "verify_state contract must be
// published".
tool::ToolDefinition verify_state_definition_from(const tool::ContractCatalogView& catalog);
// The process's definition: built from the published contract on first use
// and kept for the life of the process.
const tool::ToolDefinition& verify_state_definition();

// One call. `clock` times the samples and the pauses between them; a stop
// request on `context` ends the call at the next observation or pause, and
// nothing of it is kept.
//
// Arguments: keys beginning with "_" belong to the call pipeline and are
// dropped; the rest must read as {"pid": i64, "window_id": u64, "expect":
// [predicate, ...], "session"?, "timeout_ms"?: u64, "stable_samples"?: u64,
// "include_screenshot"?: bool}, unknown keys refused at every level.
tool::ToolResult verify_state_run(const VerificationObserver& observer, Clock& clock,
                                  const tool::CallContext& context, Json arguments);

// The registered tool object: immutable, shared by every concurrent call.
class VerifyStateTool final : public tool::Tool {
 public:
  VerifyStateTool(std::shared_ptr<const VerificationObserver> observer, Clock& clock);

  const tool::ToolDefinition& definition() const override;
  tool::ToolResult call(const tool::CallContext& context, Json arguments) const override;

 private:
  std::shared_ptr<const VerificationObserver> observer_;
  Clock& clock_;
};

}  // namespace zor::driver::core::expectation
