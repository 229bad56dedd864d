#pragma once

// STAND-IN for the worker round and the check of its answer, which the
// perception worker session and the result validation replace. Reached only
// when an installation is supplied (the runtime supplies none): the round
// answers as a missing extension does, and the check refuses every answer.

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "driver/contract/visual/parse.h"
#include "driver/core/perception/client.h"

namespace zor::driver::core::perception {

// The worker's parse result for the PNG, or why there is none.
std::expected<Json, contract::visual::VisualParseError> parse_with_worker(
    const PerceptionInstallation& installation, PerceptionClientState& state, std::string_view capture_id,
    const std::shared_ptr<const std::vector<std::uint8_t>>& png, std::uint32_t width, std::uint32_t height);

// The output built from the worker's answer and the driver's own record of
// the capture, or why the answer is refused.
std::expected<contract::visual::ParseVisualRegionsOutput, contract::visual::VisualParseError>
validate_worker_parse_result(const contract::visual::ParseVisualRegionsInput& input,
                             const contract::visual::VisualCaptureProvenance& provenance, const Json& worker_result,
                             std::uint64_t elapsed_ms);

}  // namespace zor::driver::core::perception
