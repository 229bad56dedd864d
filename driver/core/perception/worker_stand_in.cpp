#include "driver/core/perception/worker_stand_in.h"

#include "driver/core/perception/errors.h"

namespace zor::driver::core::perception {

std::expected<Json, contract::visual::VisualParseError> parse_with_worker(
    const PerceptionInstallation&, PerceptionClientState&, std::string_view,
    const std::shared_ptr<const std::vector<std::uint8_t>>&, std::uint32_t, std::uint32_t) {
  // No worker can be started yet.
  return std::unexpected(perception_error(Failure::not_installed));
}

std::expected<contract::visual::ParseVisualRegionsOutput, contract::visual::VisualParseError>
validate_worker_parse_result(const contract::visual::ParseVisualRegionsInput&,
                             const contract::visual::VisualCaptureProvenance&, const Json&, std::uint64_t) {
  // Nothing the worker says is accepted unchecked.
  return std::unexpected(perception_error(Failure::output_invalid));
}

}  // namespace zor::driver::core::perception
