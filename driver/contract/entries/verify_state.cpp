#include "driver/contract/entries/entries.h"
#include "driver/contract/schema.h"
#include "driver/contract/verification/verify_state.h"

namespace zor::driver::contract::entries {

std::vector<ToolContractEntry> verify_state_entries() {
  ToolContractEntry entry;
  entry.name = "verify_state";
  entry.description =
      "Deterministically verify bounded predicates against one exact window. The driver evaluates structured "
      "window/accessibility state and may return the final screenshot as uninterpreted visual evidence for a "
      "multimodal caller. Predicate results are satisfied, unsatisfied, or unknown; unknown never implies success. "
      "Accessibility projections are conservative: absence remains unknown unless the observed search domain is "
      "proven exhaustive.";
  entry.capability_ids = {"state.verify", "state.verify.window", "state.verify.element",
                          "state.observe.visual_evidence"};
  entry.input_schema =
      schema::publish_input_schema(verification::verify_state_input_json_schema(), "VerifyStateInput");
  entry.output_schema =
      schema::publish_output_schema(verification::verify_state_output_json_schema(), "VerifyStateOutput");
  entry.output_validator = verification::validate_verify_state_output;
  entry.read_only_hint = true;
  entry.destructive_hint = false;
  entry.idempotent_hint = false;
  entry.open_world_hint = false;
  entry.portable_subset = true;
  std::vector<ToolContractEntry> out;
  out.push_back(std::move(entry));
  return out;
}

}  // namespace zor::driver::contract::entries
