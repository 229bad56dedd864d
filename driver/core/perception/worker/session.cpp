#include "driver/core/perception/worker/session.h"

#include <cstdio>
#include <limits>
#include <thread>
#include <utility>

#include "driver/core/perception/errors.h"

namespace zor::driver::core::perception {

WorkerExit classify_worker_exit(std::uint32_t code) {
  switch (code) {
    case 0:
      return {WorkerExitKind::clean, code};
    case 0xC0000017u:  // no memory
    case 0xC0000044u:  // quota exceeded
    case 0xC000009Au:  // insufficient resources
    case 0xC000012Du:  // commitment limit
      return {WorkerExitKind::resource_exhausted, code};
    default:
      return {WorkerExitKind::failed, code};
  }
}

std::string exit_code_text(std::uint32_t code) {
  char text[32];
  std::snprintf(text, sizeof text, "exit code 0x%08x", code);
  return text;
}

Clock::Steady deadline_after(const Clock& clock, std::chrono::nanoseconds duration) {
  const Clock::Steady now = clock.now();
  if (duration.count() < 0) return now;
  const auto room = Clock::Steady::max() - now;
  if (std::chrono::duration_cast<std::chrono::nanoseconds>(room) <= duration) return Clock::Steady::max();
  return now + std::chrono::duration_cast<Clock::Steady::duration>(duration);
}

namespace {

// A wait that ended before its work: the stop, else the deadline.
VisualParseError ended_early(const std::stop_token& stop) {
  return perception_error(stop.stop_requested() ? Failure::request_cancelled : Failure::request_deadline);
}

}  // namespace

std::optional<std::expected<WorkerExit, std::string>> wait_for_worker_exit(LaunchedWorker& worker,
                                                                          const ExchangeWait& wait) {
  auto exited = worker.wait_for_exit(wait);
  if (!exited) return std::nullopt;
  if (!*exited) return std::expected<WorkerExit, std::string>(std::unexpected(std::move(exited->error())));
  return std::expected<WorkerExit, std::string>(classify_worker_exit(**exited));
}

std::expected<Json, VisualParseError> parse_one_shot(WorkerLauncher& launcher, Clock& clock,
                                                     const PerceptionInstallation& installation,
                                                     std::string_view capture_id, std::span<const std::uint8_t> png,
                                                     std::uint32_t width, std::uint32_t height, std::stop_token stop) {
  const ExchangeWait wait{clock, deadline_after(clock, installation.request_deadline), stop};
  auto launched = launcher.launch(installation, wait);
  if (!launched) return std::unexpected(ended_early(stop));
  if (!*launched) return std::unexpected(launched->error());
  // Dropped on every road out of here.
  std::unique_ptr<LaunchedWorker> worker = std::move(**launched);

  auto answered = send_parse_request(worker->connection(), installation, capture_id, png, width, height, wait);
  if (!answered) return std::unexpected(ended_early(stop));
  if (!*answered) return std::unexpected(answered->error());

  worker->connection().close_request_pipe();
  auto exited = wait_for_worker_exit(*worker, wait);
  if (!exited) return std::unexpected(ended_early(stop));
  if (!*exited) return std::unexpected(perception_error(Failure::exited_before_response, exited->error()));
  const WorkerExit judged = **exited;
  switch (judged.kind) {
    case WorkerExitKind::clean:
      return std::move(**answered);
    case WorkerExitKind::resource_exhausted:
      return std::unexpected(perception_error(Failure::containment_ceiling, exit_code_text(judged.code)));
    case WorkerExitKind::failed:
      break;
  }
  return std::unexpected(perception_error(Failure::exited_unsuccessfully, exit_code_text(judged.code)));
}

void shut_down_worker(std::shared_ptr<LaunchedWorker> worker, Clock& clock, std::chrono::nanoseconds grace) {
  if (!worker) return;
  worker->connection().close_request_pipe();
  (void)wait_for_worker_exit(*worker, ExchangeWait{clock, deadline_after(clock, grace), {}});
  worker.reset();
}

namespace {

// One stop token that is stopped when either of two is.
class JoinedStop {
 public:
  JoinedStop(std::stop_token first, std::stop_token second)
      : first_(std::move(first), Stopper{&source_}), second_(std::move(second), Stopper{&source_}) {}
  std::stop_token token() const { return source_.get_token(); }

 private:
  struct Stopper {
    std::stop_source* source;
    void operator()() const noexcept { source->request_stop(); }
  };
  std::stop_source source_;
  std::stop_callback<Stopper> first_;
  std::stop_callback<Stopper> second_;
};

// The instant `duration` after `from`; the farthest instant when the sum
// overflows.
Clock::Steady instant_after(Clock::Steady from, std::chrono::nanoseconds duration) {
  if (duration.count() <= 0) return from;
  const auto room = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::Steady::max() - from);
  if (room <= duration) return Clock::Steady::max();
  return from + std::chrono::duration_cast<Clock::Steady::duration>(duration);
}

// The idle-expiry waiter of one state: sleeps until the latest success's
// worker has been idle for its timeout, then expires it (a later success
// re-arms it meanwhile). `raw` stays valid while the thread runs: the
// state's destruction stops and joins it first, or, when this thread held
// the last reference, stops it and lets it return without looking again.
void run_idle_expiry(const std::weak_ptr<PerceptionClientState>& weak, PerceptionClientState* raw,
                     std::stop_token stop) {
  std::unique_lock lock(raw->expiry_mutex);
  while (!stop.stop_requested()) {
    if (!raw->expiry_armed) {
      raw->expiry_changed.wait(lock, stop, [&] { return raw->expiry_armed; });
      continue;
    }
    const std::uint64_t plan = raw->expiry_plan;
    Clock& clock = *raw->expiry_clock;
    if (clock.now() < raw->expiry_due) {
      (void)clock.wait_until(lock, raw->expiry_changed, raw->expiry_due, stop,
                             [&] { return raw->expiry_plan != plan; });
      continue;
    }
    raw->expiry_armed = false;
    const std::uint64_t use_count = raw->expiry_use_count;
    const auto idle = raw->expiry_idle;
    const auto grace = raw->expiry_grace;
    lock.unlock();
    expire_idle_worker(weak, clock, use_count, idle, grace, stop);
    // The state may have ended with the reference the expiry held.
    if (stop.stop_requested()) return;
    lock.lock();
  }
}

void arm_idle_expiry(const std::shared_ptr<PerceptionClientState>& shared, Clock& clock, std::uint64_t use_count,
                     Clock::Steady last_use, const WarmWorkerSettings& warm) {
  PerceptionClientState& state = *shared;
  std::lock_guard lock(state.expiry_mutex);
  state.expiry_armed = true;
  state.expiry_use_count = use_count;
  state.expiry_due = instant_after(last_use, warm.idle_timeout);
  state.expiry_idle = warm.idle_timeout;
  state.expiry_grace = warm.shutdown_grace;
  state.expiry_clock = &clock;
  ++state.expiry_plan;
  if (!state.expiry_waiter.joinable()) {
    state.expiry_waiter = std::jthread([weak = std::weak_ptr<PerceptionClientState>(shared),
                                        raw = &state](std::stop_token stop) { run_idle_expiry(weak, raw, stop); });
  }
  state.expiry_changed.notify_all();
}

}  // namespace

std::expected<Json, VisualParseError> parse_warm(WorkerLauncher& launcher, Clock& clock,
                                                 const PerceptionInstallation& installation,
                                                 const std::shared_ptr<PerceptionClientState>& shared,
                                                 std::string_view capture_id, std::span<const std::uint8_t> png,
                                                 std::uint32_t width, std::uint32_t height, std::stop_token stop) {
  PerceptionClientState& state = *shared;
  const WarmWorkerSettings& warm = *installation.warm;
  // 1. The generation, and the stop its cancellation requests, noted
  // together: a cancellation after this point is seen by every wait.
  std::uint64_t noted = 0;
  std::stop_token cancelled;
  {
    std::lock_guard lock(state.notifier_mutex);
    noted = state.generation.load();
    cancelled = state.cancellation.get_token();
  }
  const JoinedStop joined(stop, cancelled);
  const std::stop_token ends = joined.token();
  auto ended = [&](Failure deadline) {
    if (state.generation.load() != noted || stop.stop_requested()) return perception_error(Failure::request_cancelled);
    return perception_error(deadline);
  };
  if (state.generation.load() != noted || stop.stop_requested()) {
    return std::unexpected(perception_error(Failure::request_cancelled));
  }

  // 2. The slot, held until the worker is kept or dropped. Only a stop ends
  // this wait: the slot is left untouched.
  auto held = FifoLock::acquire(state.warm_slot, clock, ends);
  if (!held) return std::unexpected(perception_error(Failure::request_cancelled));

  // 3. A worker idle for the timeout or longer ends gracefully (whatever
  // the cancellation says meanwhile).
  if (state.warm_worker && clock.now() - state.warm_worker->last_use >= warm.idle_timeout) {
    shut_down_worker(std::exchange(state.warm_worker, nullptr), clock, warm.shutdown_grace);
  }

  // 7. Every failure from here drops the slot's worker at once.
  auto fail = [&](VisualParseError error) -> std::expected<Json, VisualParseError> {
    std::shared_ptr<LaunchedWorker> dropped = std::exchange(state.warm_worker, nullptr);
    dropped.reset();
    held->unlock();
    return std::unexpected(std::move(error));
  };

  // 4.
  if (!state.warm_worker) {
    const ExchangeWait wait{clock, deadline_after(clock, warm.startup_deadline), ends};
    auto launched = launcher.launch(installation, wait);
    if (!launched) return fail(ended(Failure::startup_deadline));
    if (!*launched) return fail(std::move(launched->error()));
    state.warm_worker = std::shared_ptr<LaunchedWorker>(std::move(**launched));
  }

  // 5. A request given up on (deadline, cancellation or the caller's stop)
  // leaves the pipes mid-exchange: the worker goes with it.
  LaunchedWorker& worker = *state.warm_worker;
  const ExchangeWait wait{clock, deadline_after(clock, warm.inference_deadline), ends};
  auto answered = send_parse_request(worker.connection(), installation, capture_id, png, width, height, wait);
  if (!answered) return fail(ended(Failure::inference_deadline));
  if (!*answered) return fail(std::move(answered->error()));

  // 6.
  worker.last_use = clock.now();
  const std::uint64_t use_count = ++worker.use_count;
  const Clock::Steady last_use = worker.last_use;
  held->unlock();
  arm_idle_expiry(shared, clock, use_count, last_use, warm);
  return std::move(**answered);
}

std::expected<Json, VisualParseError> parse_with_worker(WorkerLauncher& launcher, Clock& clock,
                                                        const PerceptionInstallation& installation,
                                                        const std::shared_ptr<PerceptionClientState>& state,
                                                        std::string_view capture_id, std::span<const std::uint8_t> png,
                                                        std::uint32_t width, std::uint32_t height,
                                                        std::stop_token stop) {
  if (installation.warm && state) {
    return parse_warm(launcher, clock, installation, state, capture_id, png, width, height, std::move(stop));
  }
  return parse_one_shot(launcher, clock, installation, capture_id, png, width, height, std::move(stop));
}

void expire_idle_worker(const std::weak_ptr<PerceptionClientState>& weak, Clock& clock, std::uint64_t use_count,
                        std::chrono::nanoseconds idle, std::chrono::nanoseconds grace, std::stop_token stop) {
  const auto state = weak.lock();
  if (!state) return;
  auto held = FifoLock::acquire(state->warm_slot, clock, std::move(stop));
  if (!held) return;
  const auto& worker = state->warm_worker;
  if (worker && worker->use_count == use_count && clock.now() - worker->last_use >= idle) {
    shut_down_worker(std::exchange(state->warm_worker, nullptr), clock, grace);
  }
}

WorkerRound make_worker_round(std::shared_ptr<WorkerLauncher> launcher, Clock& clock) {
  return [launcher = std::move(launcher), &clock](
             const PerceptionInstallation& installation, const std::shared_ptr<PerceptionClientState>& state,
             std::string_view capture_id, std::span<const std::uint8_t> png, std::uint32_t width,
             std::uint32_t height, std::stop_token stop) -> std::expected<Json, VisualParseError> {
    if (!launcher) return std::unexpected(perception_error(Failure::not_installed));
    return parse_with_worker(*launcher, clock, installation, state, capture_id, png, width, height, std::move(stop));
  };
}

PerceptionClientState::~PerceptionClientState() {
  if (!expiry_waiter.joinable()) return;
  expiry_waiter.request_stop();
  if (expiry_waiter.get_id() == std::this_thread::get_id()) {
    // The waiter itself let go of the last reference: it returns at once.
    expiry_waiter.detach();
  } else {
    expiry_waiter.join();
  }
}

}  // namespace zor::driver::core::perception
