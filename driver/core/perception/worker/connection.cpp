#include "driver/core/perception/worker/connection.h"

#include "driver/core/perception/errors.h"
#include "driver/core/perception/records.h"

namespace zor::driver::core::perception {

WorkerConnection::WorkerConnection(platform::NamedPipes& pipes, platform::PipeHandle response,
                                   platform::PipeHandle request, const platform::Errors* errors)
    : pipes_(pipes), errors_(errors), response_(response), request_(request) {
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

WorkerConnection::~WorkerConnection() {
  platform::PipeHandle request;
  {
    std::lock_guard lock(mutex_);
    request = std::exchange(request_, {});
  }
  thread_.request_stop();
  changed_.notify_all();
  // Closing the ends ends a read or write the thread is blocked in.
  if (request) (void)pipes_.close_handle(request);
  if (response_) (void)pipes_.close_handle(response_);
  if (thread_.joinable()) thread_.join();
}

bool WorkerConnection::request_pipe_open() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(request_);
}

void WorkerConnection::close_request_pipe() {
  platform::PipeHandle request;
  {
    std::lock_guard lock(mutex_);
    request = std::exchange(request_, {});
  }
  if (request) (void)pipes_.close_handle(request);
}

bool WorkerConnection::usable() const {
  std::lock_guard lock(mutex_);
  return !abandoned_;
}

void WorkerConnection::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, stop, [&] { return job_.has_value(); });
    if (stop.stop_requested()) return;
    std::string frame = std::move(*job_);
    job_.reset();
    const std::uint64_t limit = job_limit_;
    const platform::PipeHandle request = request_;
    lock.unlock();
    std::expected<WorkerResponse, VisualParseError> outcome = std::unexpected(perception_error(Failure::request_pipe_closed));
    if (request) {
      PipeSink sink(pipes_, request, errors_);
      if (auto written = write_frame_bytes(sink, frame); !written) {
        outcome = std::unexpected(std::move(written.error()));
      } else {
        std::string().swap(frame);
        PipeSource source(pipes_, response_, errors_);
        outcome = read_frame(source, limit);
      }
    }
    lock.lock();
    outcome_ = std::move(outcome);
    done_number_ = job_number_;
    busy_ = false;
    changed_.notify_all();
  }
}

Waited<WorkerResponse> WorkerConnection::exchange(std::string frame, std::uint64_t max_frame_length,
                                                  const ExchangeWait& wait) {
  std::unique_lock lock(mutex_);
  if (abandoned_ || busy_) {
    return std::expected<WorkerResponse, VisualParseError>(
        std::unexpected(perception_error(Failure::ipc_failed, "an earlier exchange with the worker was abandoned")));
  }
  if (!request_) {
    return std::expected<WorkerResponse, VisualParseError>(
        std::unexpected(perception_error(Failure::request_pipe_closed)));
  }
  busy_ = true;
  job_ = std::move(frame);
  job_limit_ = max_frame_length;
  const std::uint64_t number = ++job_number_;
  outcome_.reset();
  changed_.notify_all();
  const bool finished = wait.clock.wait_until(lock, changed_, wait.deadline, wait.stop,
                                              [&] { return done_number_ == number; });
  if (!finished) {
    abandoned_ = true;
    return std::nullopt;
  }
  auto outcome = std::move(*outcome_);
  outcome_.reset();
  return outcome;
}

namespace {

template <class T>
Waited<T> failed(VisualParseError error) {
  return std::expected<T, VisualParseError>(std::unexpected(std::move(error)));
}

Waited<Json> checked_exchange(WorkerConnection& connection, const PerceptionInstallation& installation,
                              const WorkerRequest& request, const ExchangeWait& wait, bool health) {
  auto frame = request_frame(request, installation.max_frame_length);
  if (!frame) return failed<Json>(std::move(frame.error()));
  auto reply = connection.exchange(std::move(*frame), installation.max_frame_length, wait);
  if (!reply) return std::nullopt;
  if (!*reply) return failed<Json>(std::move(reply->error()));
  auto result = check_worker_response(std::move(**reply), request.request_id);
  if (!result) return failed<Json>(std::move(result.error()));
  if (health) {
    if (auto refused = check_health_result(*result, installation.identity)) return failed<Json>(std::move(*refused));
  } else if (auto refused = check_worker_extension_identity(*result, installation.identity)) {
    return failed<Json>(std::move(*refused));
  }
  return std::expected<Json, VisualParseError>(std::move(*result));
}

}  // namespace

Waited<Json> run_health_exchange(WorkerConnection& connection, const PerceptionInstallation& installation,
                                 const ExchangeWait& wait) {
  WorkerRequest request{new_request_id("health"), "health", std::nullopt};
  return checked_exchange(connection, installation, request, wait, true);
}

Waited<Json> send_parse_request(WorkerConnection& connection, const PerceptionInstallation& installation,
                                std::string_view capture_id, std::span<const std::uint8_t> png, std::uint32_t width,
                                std::uint32_t height, const ExchangeWait& wait) {
  if (!connection.request_pipe_open()) return failed<Json>(perception_error(Failure::request_pipe_closed));
  WorkerRequest request{new_request_id("parse"), "parse", ParseImage{capture_id, width, height, png}};
  return checked_exchange(connection, installation, request, wait, false);
}

}  // namespace zor::driver::core::perception
