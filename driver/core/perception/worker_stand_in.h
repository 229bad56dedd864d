#pragma once

// STAND-IN for the worker round, which the perception worker session
// replaces. Reached only when an installation is supplied (the runtime
// supplies none): it answers as a missing extension does, or, in tests, with
// the answer a test gives it.

#include <cstdint>
#include <expected>
#include <functional>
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

using WorkerRoundForTests = std::function<std::expected<Json, contract::visual::VisualParseError>(std::string_view)>;
// Tests only: the round answers through `round` (given the capture id as
// written) until it is reset with an empty function.
void set_worker_round_for_tests(WorkerRoundForTests round);

}  // namespace zor::driver::core::perception
