#include "driver/core/perception/worker_stand_in.h"

#include <mutex>

#include "driver/core/perception/errors.h"

namespace zor::driver::core::perception {

namespace {

std::mutex& round_mutex() {
  static std::mutex mutex;
  return mutex;
}

WorkerRoundForTests& round_for_tests() {
  static WorkerRoundForTests round;
  return round;
}

}  // namespace

void set_worker_round_for_tests(WorkerRoundForTests round) {
  std::lock_guard lock(round_mutex());
  round_for_tests() = std::move(round);
}

std::expected<Json, contract::visual::VisualParseError> parse_with_worker(
    const PerceptionInstallation&, PerceptionClientState&, std::string_view capture_id,
    const std::shared_ptr<const std::vector<std::uint8_t>>&, std::uint32_t, std::uint32_t) {
  WorkerRoundForTests round;
  {
    std::lock_guard lock(round_mutex());
    round = round_for_tests();
  }
  if (round) return round(capture_id);
  // No worker can be started yet.
  return std::unexpected(perception_error(Failure::not_installed));
}

}  // namespace zor::driver::core::perception
