#include "driver/contract/entries/entries.h"
#include "driver/contract/verification/verify_state.h"

namespace zor::driver::contract::entries {
namespace {

constexpr std::string_view kVerifyState =
    "Deterministically verify bounded predicates against one exact window. The driver evaluates structured "
    "window/accessibility state and may return the final screenshot as uninterpreted visual evidence for a "
    "multimodal caller. Predicate results are satisfied, unsatisfied, or unknown; unknown never implies success. "
    "Accessibility projections are conservative: absence remains unknown unless the observed search domain is "
    "proven exhaustive.";

}  // namespace

std::vector<ToolContractEntry> verify_state_entries() {
  std::vector<ToolContractEntry> out;
  out.push_back(with_output(
      entry_of("verify_state", kVerifyState,
               {"state.verify", "state.verify.window", "state.verify.element", "state.observe.visual_evidence"},
               {true, false, false, false}, true, verification::verify_state_input_json_schema(), "VerifyStateInput"),
      verification::verify_state_output_json_schema(), "VerifyStateOutput",
      verification::validate_verify_state_output));
  return out;
}

}  // namespace zor::driver::contract::entries
