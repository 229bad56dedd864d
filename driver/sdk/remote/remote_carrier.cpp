#include "driver/sdk/remote/remote_carrier.h"

#include <fmt/format.h>

#include "common/uuid.h"
#include "driver/sdk/worker/private_worker.h"

namespace zor::driver::sdk::remote {

namespace {

std::unexpected<SdkError> remote_error(SdkError::Value value) { return std::unexpected(SdkError{std::move(value)}); }

}  // namespace

void RemoteCancelGuard::arm(std::string request_id, std::shared_ptr<RemoteCarrier> carrier) {
  std::lock_guard lock(mutex_);
  pair_.emplace(std::move(request_id), std::move(carrier));
}

void RemoteCancelGuard::disarm() {
  std::lock_guard lock(mutex_);
  pair_.reset();
}

bool RemoteCancelGuard::armed() const {
  std::lock_guard lock(mutex_);
  return pair_.has_value();
}

void RemoteCancelGuard::fire() noexcept {
  std::optional<std::pair<std::string, std::shared_ptr<RemoteCarrier>>> pair;
  {
    std::lock_guard lock(mutex_);
    pair.swap(pair_);
  }
  if (!pair || !pair->second) return;
  // On the SDK's own detached worker: nothing waits for it and nothing can
  // drop it before the cancel is sent; its failures are swallowed.
  worker::start_detached_async_job(
      [id = std::move(pair->first), carrier = std::move(pair->second)]() mutable { carrier->cancel(std::move(id)); });
}

std::uint64_t remote_deadline_unix_ms(Clock::System wall) {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
  return (since > 0 ? static_cast<std::uint64_t>(since) : 0) + kRemoteDeadlineMs;
}

std::expected<Json, SdkError> remote_request(const std::shared_ptr<RemoteCarrier>& carrier, std::string_view operation,
                                             std::optional<std::string> name, Json arguments, std::stop_token stop,
                                             const RemoteRequestOptions& options) {
  const Clock& clock = options.clock != nullptr ? *options.clock : system_clock();
  // 1.-3. Each request asks for the capabilities itself.
  auto capabilities = carrier->capabilities(stop);
  if (!capabilities) return remote_error(SdkError::RemoteDriver{std::move(capabilities.error())});
  if (capabilities->min_envelope_version > kRemoteEnvelopeVersion ||
      kRemoteEnvelopeVersion > capabilities->max_envelope_version) {
    return remote_error(SdkError::InvalidDaemonResponse{
        fmt::format("remote Driver envelope version {} is outside carrier range {}..={}", kRemoteEnvelopeVersion,
                    capabilities->min_envelope_version, capabilities->max_envelope_version)});
  }
  if (!capabilities->supports_cancellation) {
    return remote_error(SdkError::InvalidDaemonResponse{"remote Driver carrier does not support request cancellation"});
  }
  // 4.-7.
  RemoteRequest request;
  request.request_id = random_uuid_v4_text();
  request.deadline_unix_ms = remote_deadline_unix_ms(clock.wall_now());
  request.operation = std::string(operation);
  request.name = std::move(name);
  request.arguments = std::move(arguments);
  request.envelope_version = kRemoteEnvelopeVersion;
  const std::string request_id = request.request_id;
  const std::string label = request.name.value_or(request.operation);
  const bool call = operation == "call";

  // Given up before anything was handed over: nothing to cancel.
  if (stop.stop_requested()) return std::unexpected(sdk_cancelled_error(label));
  RemoteCancelGuard guard;
  guard.arm(request_id, carrier);
  using Outcome = std::expected<RemoteResponse, std::string>;
  std::optional<Outcome> outcome;
  {
    std::stop_source task_stop;
    std::stop_callback forward(stop, [&task_stop] { task_stop.request_stop(); });
    outcome = run_blocking<std::optional<Outcome>>(
        [carrier, request = std::move(request), token = task_stop.get_token()]() mutable -> std::optional<Outcome> {
          return carrier->request(std::move(request), token);
        },
        stop, [] { return std::optional<Outcome>(); }, options.spawner);
  }
  if (!outcome) {
    // The caller gave up: the guard, still armed, cancels on its way out.
    return std::unexpected(sdk_cancelled_error(label));
  }
  // 8. A carrier failure leaves the guard armed.
  if (!*outcome) {
    if (call) return remote_error(SdkError::Interrupted{std::move(outcome->error()), ActionCompletion::unknown});
    return remote_error(SdkError::RemoteDriver{std::move(outcome->error())});
  }
  // 9. Any response disarms it.
  guard.disarm();
  RemoteResponse& response = **outcome;
  if (response.envelope_version != kRemoteEnvelopeVersion || response.request_id != request_id) {
    return remote_error(SdkError::InvalidDaemonResponse{"remote Driver response identity mismatch"});
  }
  if (!response.completion_known) {
    return remote_error(SdkError::Interrupted{response.error.value_or(std::string(kRemoteCompletionUnknownText)),
                                              ActionCompletion::unknown});
  }
  if (!response.ok) {
    return remote_error(SdkError::Failed{label, response.error.value_or(std::string(kRemoteRequestFailedText)),
                                         response.code.value_or("")});
  }
  return response.result ? std::move(*response.result) : Json(nullptr);
}

}  // namespace zor::driver::sdk::remote
