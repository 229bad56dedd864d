#pragma once

// The worker phase of one visual-region call: a worker obtained, asked
// once, and ended or kept, with the waits bounded by the installation's
// deadlines.
//
// One-shot mode (an installation without warm settings): each call starts
// its own worker, runs the parse round, closes the request pipe, waits for
// the exit and judges it; the whole of it is bounded by the request
// deadline. Whatever the outcome the worker is dropped at the end (its job
// ended, its containment released); a failed round drops it at once. The
// session's cancellation does not reach one-shot calls.
//
// Warm mode: one worker per client state, kept in the state's warm slot,
// serves one request at a time. A call notes the state's cancellation
// generation, takes the slot (waiters served in arrival order), ends a
// worker that stayed unused for the idle timeout, starts one when the slot
// is empty (startup deadline), and runs its request (inference deadline).
// On success the worker's last use and use count move on and the state's
// idle-expiry waiter is told; on any failure of the start or the request
// (an error, a deadline, a cancellation, the caller's own stop) the worker
// is dropped at once. A worker whose exchange was given up on in the middle
// is never handed to the next caller.
//
// Every wait runs through `Clock::wait_until` on the call's thread. When
// several ends are ready at the same moment the work wins, then the
// cancellation (the session's, or the caller's stop), then the deadline.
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

// The outcome of a worker's exit: its exit code judged, or the text of why
// the exit could not be awaited (the wait, the exit-code read or the
// containment's clean-up pass failed); none when the caller's wait ended
// first. The worker's own watcher keeps watching after that.
std::optional<std::expected<WorkerExit, std::string>> wait_for_worker_exit(LaunchedWorker& worker,
                                                                          const ExchangeWait& wait);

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
void shut_down_worker(std::shared_ptr<LaunchedWorker> worker, Clock& clock, std::chrono::nanoseconds grace);

// The warm round (see above) on `state`'s slot. A stop requested on `stop`
// or a cancellation of the state ends the call's waits with "perception
// worker request was cancelled".
std::expected<Json, VisualParseError> parse_warm(WorkerLauncher& launcher, Clock& clock,
                                                 const PerceptionInstallation& installation,
                                                 const std::shared_ptr<PerceptionClientState>& state,
                                                 std::string_view capture_id, std::span<const std::uint8_t> png,
                                                 std::uint32_t width, std::uint32_t height, std::stop_token stop = {});

// The worker phase: `parse_warm` for an installation with warm settings,
// else `parse_one_shot`.
std::expected<Json, VisualParseError> parse_with_worker(WorkerLauncher& launcher, Clock& clock,
                                                        const PerceptionInstallation& installation,
                                                        const std::shared_ptr<PerceptionClientState>& state,
                                                        std::string_view capture_id, std::span<const std::uint8_t> png,
                                                        std::uint32_t width, std::uint32_t height,
                                                        std::stop_token stop = {});

// One idle expiry, once its worker's idle time has passed: the state
// (weakly held) still alive, its slot taken as a call takes it (behind the
// calls queued before), and its worker shut down gracefully when its use
// count is still `use_count` and it stayed unused for `idle`; otherwise a
// later success owns the expiry. A stop ends the wait for the slot.
void expire_idle_worker(const std::weak_ptr<PerceptionClientState>& state, Clock& clock, std::uint64_t use_count,
                        std::chrono::nanoseconds idle, std::chrono::nanoseconds grace, std::stop_token stop = {});

// The worker phase of a call as the tool runs it: the worker's result for
// the capture (id as the caller wrote it, PNG, encoded size), not yet
// validated, or why there is none. `stop` is the call's.
using WorkerRound = std::function<std::expected<Json, VisualParseError>(
    const PerceptionInstallation& installation, const std::shared_ptr<PerceptionClientState>& state,
    std::string_view capture_id, std::span<const std::uint8_t> png, std::uint32_t width, std::uint32_t height,
    std::stop_token stop)>;

// The round over `launcher`: `parse_with_worker` on `clock`. Without a
// launcher no worker can start: "not_installed".
WorkerRound make_worker_round(std::shared_ptr<WorkerLauncher> launcher, Clock& clock);

}  // namespace zor::driver::core::perception
