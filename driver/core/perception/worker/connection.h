#pragma once

// The driver's side of one worker's conversation: the server ends of its two
// pipes and the one I/O thread that drives them.
//
// Pipe reads and writes block, so an exchange (one request frame written,
// one reply frame read) runs on the connection's own thread while the
// calling thread waits for it through `Clock::wait_until`, ending at its
// deadline or on its stop request. A caller that gives up leaves the
// exchange where it was, possibly in the middle of a frame: the connection
// is then unusable and refuses every later exchange. Dropping the
// connection closes both pipes, which ends a read or write still in
// progress, and joins the thread: no thread outlives its connection.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "common/clock.h"
#include "driver/core/perception/worker/protocol.h"
#include "platform/errors.h"
#include "platform/pipes.h"

namespace zor::driver::core::perception {

// How long the caller waits, and what ends its wait early.
struct ExchangeWait {
  Clock& clock;
  Clock::Steady deadline;
  std::stop_token stop;
};

// An exchange's outcome, or none when the caller's wait ended first (its
// deadline passed or its stop was requested).
template <class T>
using Waited = std::optional<std::expected<T, VisualParseError>>;

class WorkerConnection {
 public:
  // Takes over the two server ends (the request end may be null: already
  // closed). `errors` words the I/O errors (may be null).
  WorkerConnection(platform::NamedPipes& pipes, platform::PipeHandle response, platform::PipeHandle request,
                   const platform::Errors* errors);
  ~WorkerConnection();
  WorkerConnection(const WorkerConnection&) = delete;
  WorkerConnection& operator=(const WorkerConnection&) = delete;

  bool request_pipe_open() const;
  // Closes the request pipe: the worker sees the end of its input.
  void close_request_pipe();
  // False once a caller gave up on an exchange.
  bool usable() const;

  // Writes `frame` (already checked against the frame limit) on the request
  // pipe, then reads one reply frame of at most `max_frame_length`.
  Waited<WorkerResponse> exchange(std::string frame, std::uint64_t max_frame_length, const ExchangeWait& wait);

 private:
  void run(std::stop_token stop);

  platform::NamedPipes& pipes_;
  const platform::Errors* errors_;
  platform::PipeHandle response_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  platform::PipeHandle request_;  // under mutex_
  bool abandoned_ = false;
  bool busy_ = false;
  std::optional<std::string> job_;
  std::uint64_t job_limit_ = 0;
  std::uint64_t job_number_ = 0;
  std::uint64_t done_number_ = 0;
  std::optional<std::expected<WorkerResponse, VisualParseError>> outcome_;
  std::jthread thread_;
};

// The health exchange: a "health-" request, the reply checks, the health
// rule and the verified identity.
Waited<Json> run_health_exchange(WorkerConnection& connection, const PerceptionInstallation& installation,
                                 const ExchangeWait& wait);

// The parse exchange: refused at once when the request pipe is closed; a
// "parse-" request with the image, the reply checks against its id, the
// verified identity. Answers the worker's result, not yet validated.
Waited<Json> send_parse_request(WorkerConnection& connection, const PerceptionInstallation& installation,
                                std::string_view capture_id, std::span<const std::uint8_t> png, std::uint32_t width,
                                std::uint32_t height, const ExchangeWait& wait);

}  // namespace zor::driver::core::perception
