#pragma once

// The worker phase of one visual-region call: a worker obtained, asked
// once, and ended, with the waits bounded by the installation's deadlines.
//
// One-shot mode (an installation without warm settings): each call starts
// its own worker, runs the parse round, closes the request pipe, waits for
// the exit and judges it; the whole of it is bounded by the request
// deadline. Whatever the outcome the worker is dropped at the end (its job
// ended, its containment released); a failed round drops it at once.
//
// Every wait runs through `Clock::wait_until` on the call's thread. When
// the work has finished by the time a wait looks, the work wins over a
// stop and a deadline ready at the same moment.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/json.h"
#include "driver/core/perception/worker/launcher.h"

namespace zor::driver::core::perception {

enum class WorkerExitKind : std::uint8_t { clean, resource_exhausted, failed };

struct WorkerExit {
  WorkerExitKind kind = WorkerExitKind::clean;
  std::uint32_t code = 0;
};

// 0 clean; the four NTSTATUS resource codes (no memory, quota exceeded,
// insufficient resources, commitment limit) resource exhausted; any other
// code failed.
WorkerExit classify_worker_exit(std::uint32_t code);
// "exit code 0x" and 8 lowercase hexadecimal digits.
std::string exit_code_text(std::uint32_t code);

// The current instant plus `duration`; the farthest instant when the sum
// overflows (no deadline).
Clock::Steady deadline_after(const Clock& clock, std::chrono::nanoseconds duration);

// The one-shot round (see above): the worker's result, not yet validated,
// or why there is none. A stop requested on `stop` ends the call's waits
// with "perception worker request was cancelled".
std::expected<Json, VisualParseError> parse_one_shot(WorkerLauncher& launcher, Clock& clock,
                                                     const PerceptionInstallation& installation,
                                                     std::string_view capture_id, std::span<const std::uint8_t> png,
                                                     std::uint32_t width, std::uint32_t height,
                                                     std::stop_token stop = {});

// Ends a worker gracefully: its request pipe closed, its exit awaited for
// at most `grace` on `clock` (the outcome not reported), then dropped (its
// job ended if it still runs). The worker is gone afterwards.
void shut_down_worker(std::unique_ptr<LaunchedWorker> worker, Clock& clock, std::chrono::nanoseconds grace);

// The worker phase of a call as the tool runs it: the worker's result for
// the capture (id as the caller wrote it, PNG, encoded size), not yet
// validated, or why there is none.
using WorkerRound = std::function<std::expected<Json, VisualParseError>(
    const PerceptionInstallation& installation, PerceptionClientState& state, std::string_view capture_id,
    std::span<const std::uint8_t> png, std::uint32_t width, std::uint32_t height)>;

// The round over `launcher`: one-shot installations run `parse_one_shot` on
// `clock`. Without a launcher no worker can start: "not_installed". Warm
// installations are refused the same way until the warm slot is served.
WorkerRound make_worker_round(std::shared_ptr<WorkerLauncher> launcher, Clock& clock);

}  // namespace zor::driver::core::perception
