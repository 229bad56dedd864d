#include "driver/core/perception/worker/session.h"

#include <cstdio>
#include <limits>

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
  auto exited = worker->wait_for_exit(wait);
  if (!exited) return std::unexpected(ended_early(stop));
  if (!*exited) return std::unexpected(perception_error(Failure::exited_before_response, exited->error()));
  const WorkerExit judged = classify_worker_exit(**exited);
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

void shut_down_worker(std::unique_ptr<LaunchedWorker> worker, Clock& clock, std::chrono::nanoseconds grace) {
  if (!worker) return;
  worker->connection().close_request_pipe();
  (void)worker->wait_for_exit(ExchangeWait{clock, deadline_after(clock, grace), {}});
  worker.reset();
}

WorkerRound make_worker_round(std::shared_ptr<WorkerLauncher> launcher, Clock& clock) {
  return [launcher = std::move(launcher), &clock](const PerceptionInstallation& installation, PerceptionClientState&,
                                                  std::string_view capture_id, std::span<const std::uint8_t> png,
                                                  std::uint32_t width,
                                                  std::uint32_t height) -> std::expected<Json, VisualParseError> {
    if (!launcher || installation.warm) return std::unexpected(perception_error(Failure::not_installed));
    return parse_one_shot(*launcher, clock, installation, capture_id, png, width, height);
  };
}

}  // namespace zor::driver::core::perception
