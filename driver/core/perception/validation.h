#pragma once

// The gate between the perception worker and the caller: the worker's
// answer checked against the request, the retained capture and the fixed
// rules for its identity, then turned into the contract's output, which the
// contract check judges. Nothing the worker says about the capture or about
// itself reaches the caller as it said it: the output's `capture` is the
// driver's own record, its `parser` is derived from the checked identity.
// Every failure is `artifact_invalid`, not retryable; there are no partial
// results.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "common/json.h"
#include "driver/contract/visual/parse.h"

namespace zor::driver::core::perception {

// "perception worker output failed contract validation" with `detail`.
contract::visual::VisualParseError worker_contract_error(std::string detail);
// The same with a contract rule's text as the detail.
contract::visual::VisualParseError worker_contract_violation_error(contract::visual::VisualContractViolation violation);

// Narrows `regions` in place by the call's options: kept by `kinds` and
// `min_confidence` (a confidence that does not compare counts as lower),
// cut to the first `max_regions` in the worker's order, then every
// `parent_id` and `group_id` naming no kept region cleared (a reference to
// the region's own id stays). Never sorts, never renumbers.
void apply_region_options(std::vector<contract::visual::VisualRegion>& regions,
                          const contract::visual::ParseVisualRegionsOptions& options);

std::expected<contract::visual::ParseVisualRegionsOutput, contract::visual::VisualParseError>
validate_worker_parse_result(const contract::visual::ParseVisualRegionsInput& input,
                             contract::visual::VisualCaptureProvenance provenance, const Json& answer,
                             std::uint64_t duration_ms);

}  // namespace zor::driver::core::perception
