#include "driver/sdk/worker/private_worker.h"

#include <pthread.h>

#include <cerrno>
#include <condition_variable>
#include <thread>

#include "common/json_text.h"
#include "common/uuid.h"
#include "driver/contract/reading.h"
#include "lib/unicode/unicode.h"

namespace zor::driver::contract {
template <>
struct EnumNames<sdk::worker::ChannelCompletion> {
  static constexpr std::array<std::string_view, 3> values{"not_started", "completed", "unknown"};
};
}  // namespace zor::driver::contract

namespace zor::driver::sdk::worker {

namespace {

using contract::Record;
using contract::Unknown;
namespace fields = contract::fields;

std::unexpected<SdkError> worker_error(SdkError::Value value) { return std::unexpected(SdkError{std::move(value)}); }
std::unexpected<SdkError> interrupted(std::string text, ActionCompletion completion) {
  return worker_error(SdkError::Interrupted{std::move(text), completion});
}

const Record<ChannelResponse>& channel_response_record() {
  static const Record<ChannelResponse> record(
      "ChannelResponse",
      {fields::required("protocol_version", &ChannelResponse::protocol_version, contract::read_u32),
       fields::required("request_id", &ChannelResponse::request_id, contract::read_u64),
       fields::required("generation", &ChannelResponse::generation, contract::read_string),
       fields::required("ok", &ChannelResponse::ok, contract::read_bool),
       fields::required("completion", &ChannelResponse::completion, contract::read_enum<ChannelCompletion>),
       fields::optional("result", &ChannelResponse::result, contract::read_any),
       fields::optional("error_code", &ChannelResponse::error_code, contract::read_string),
       fields::optional("error", &ChannelResponse::error, contract::read_string)},
      {.unknown = Unknown::skip});
  return record;
}

// One message of a round trip's reader thread.
struct ReaderMessage {
  std::unique_ptr<ResponseReader> reader;
  std::expected<std::size_t, std::string> outcome;  // bytes read, or the read error
  std::string line;
  bool too_long = false;
};

// A capacity-1 channel: the reader thread sends once and never blocks; a
// message sent after the receiver left is dropped (closing the reader).
struct ReaderChannel {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::optional<ReaderMessage> message;
  bool sender_done = false;
  bool receiver_gone = false;
};

// The reader thread's body: one line (line feed included) or the end of the
// stream, bounded.
void read_response_line(std::unique_ptr<ResponseReader> reader, std::shared_ptr<ReaderChannel> channel) {
  ReaderMessage message;
  std::string line;
  std::expected<std::size_t, std::string> outcome = 0;
  bool too_long = false;
  std::size_t scanned = 0;  // bytes already searched for a line feed
  for (;;) {
    const std::size_t newline = reader->buffered.find('\n', scanned);
    scanned = reader->buffered.size();
    if (newline != std::string::npos) {
      if (newline + 1 > kMaxResponseLineBytes) {
        too_long = true;
        break;
      }
      line = reader->buffered.substr(0, newline + 1);
      reader->buffered.erase(0, newline + 1);
      outcome = line.size();
      break;
    }
    if (reader->buffered.size() > kMaxResponseLineBytes) {
      too_long = true;
      break;
    }
    std::byte chunk[65536];
    const auto got = reader->pipe.read(chunk);
    if (got && *got > 0) {
      reader->buffered.append(reinterpret_cast<const char*>(chunk), *got);
      continue;
    }
    if (!got && got.error().code != EPIPE) {
      outcome = std::unexpected(child_error_text(got.error()));
      break;
    }
    // The end of the stream (a broken pipe counts as one): what is buffered
    // is the line.
    line = std::move(reader->buffered);
    reader->buffered.clear();
    outcome = line.size();
    break;
  }
  if (outcome && !too_long && !unicode::is_valid_utf8(line)) {
    outcome = std::unexpected(std::string("stream did not contain valid UTF-8"));
    line.clear();
  }
  message.reader = std::move(reader);
  message.outcome = std::move(outcome);
  message.line = std::move(line);
  message.too_long = too_long;
  {
    std::lock_guard lock(channel->mutex);
    channel->sender_done = true;
    if (!channel->receiver_gone) channel->message = std::move(message);
  }
  channel->changed.notify_all();
  // A message nobody receives is dropped here, closing the reader's pipe.
}

std::expected<void, std::string> start_detached_thread(std::function<void()> body) {
  try {
    std::thread([body = std::move(body)] {
      ::pthread_setname_np(::pthread_self(), std::string(kCleanupThreadSystemName).c_str());
      body();
    }).detach();
    return {};
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

Clock& worker_clock(const PrivateWorkerOptions& options) {
  return options.clock != nullptr ? *options.clock : system_clock();
}

}  // namespace

// ---- Records ------------------------------------------------------------------------

std::expected<std::string, std::string> channel_request_text(const ChannelRequest& request) {
  Json out = Json::object();
  out["protocol_version"] = request.protocol_version;
  out["request_id"] = request.request_id;
  out["generation"] = request.generation;
  out["operation"] = request.operation;
  if (request.name) out["name"] = *request.name;
  if (request.arguments) out["arguments"] = *request.arguments;
  if (request.session_handle) out["session_handle"] = *request.session_handle;
  try {
    return out.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<ChannelResponse, std::string> read_channel_response(std::string_view line) {
  JsonTextOptions options;
  options.refuse_duplicate_members = true;
  options.max_bytes = std::max(options.max_bytes, line.size());
  auto parsed = read_json_text(line, options);
  if (!parsed) return std::unexpected(parsed.error().text());
  return channel_response_record().read(*parsed);
}

// ---- Ending the worker -----------------------------------------------------------------

void kill_worker(PrivateWorkerIo& io) {
  io.stdin_pipe.reset();
  if (io.child) {
    std::lock_guard lock(io.child->mutex);
    auto exited = io.child->child.try_exited();
    if (!exited || !*exited) {
      io.child->child.terminate();
      io.child->child.wait();
    }
  }
  io.worker_gone = true;
}

void reap_worker(std::shared_ptr<LockedJobChild> child) {
  {
    std::lock_guard lock(child->mutex);
    auto exited = child->child.try_exited();
    if (!exited || !*exited) {
      child->child.terminate();
      child->child.wait();
    }
  }
  child.reset();
}

void run_detached_async_job(std::shared_ptr<std::function<void()>> job) noexcept {
  try {
    if (job && *job) (*job)();
  } catch (...) {
  }
  job.reset();
}

void start_detached_async_job(std::function<void()> job) noexcept {
  auto shared = std::make_shared<std::function<void()>>(std::move(job));
  try {
    std::thread([shared]() mutable { run_detached_async_job(std::move(shared)); }).detach();
  } catch (...) {
    run_detached_async_job(std::move(shared));
  }
}

// ---- The client ----------------------------------------------------------------------------

PrivateWorkerClient::PrivateWorkerClient(JobChild child, PrivateWorkerOptions options)
    : generation_(random_uuid_v4_text()), options_(std::move(options)), pid_(child.pid()) {
  io_.stdin_pipe = child.take_stdin();
  io_.reader = std::make_unique<ResponseReader>();
  io_.reader->pipe = child.take_stdout();
  io_.child = std::make_shared<LockedJobChild>(std::move(child));
  cleanup_child_ = io_.child;
}

PrivateWorkerClient::~PrivateWorkerClient() {
  std::lock_guard lock(io_mutex_);
  kill_worker(io_);
  io_.reader.reset();
  io_.child.reset();
  cleanup_child_.reset();
}

bool PrivateWorkerClient::worker_gone() {
  std::lock_guard lock(io_mutex_);
  return io_.worker_gone;
}

std::expected<Json, SdkError> PrivateWorkerClient::call(PrivateWorkerRequest request, std::stop_token stop) {
  std::shared_ptr<PrivateWorkerClient> self = shared_from_this();
  std::string operation = request.name.value_or(request.operation);
  return run_blocking<std::expected<Json, SdkError>>(
      [self, request = std::move(request)]() mutable {
        std::optional<Json> arguments;
        if (!request.arguments.is_null()) arguments = std::move(request.arguments);
        return self->private_worker_call(std::move(request.operation), std::move(request.name), std::move(arguments),
                                         std::move(request.session_handle));
      },
      std::move(stop),
      [&]() -> std::expected<Json, SdkError> { return std::unexpected(sdk_cancelled_error(operation)); },
      options_.spawner);
}

void PrivateWorkerClient::close_session(std::string session_handle) {
  (void)private_worker_call("close_session", std::nullopt, std::nullopt, std::move(session_handle));
}

std::expected<Json, SdkError> PrivateWorkerClient::private_worker_call(std::string operation,
                                                                       std::optional<std::string> name,
                                                                       std::optional<Json> arguments,
                                                                       std::optional<std::string> session_handle) {
  if (shut_down_.load()) return worker_error(SdkError::ShutDown{});
  ChannelRequest request;
  {
    std::lock_guard lock(io_mutex_);
    request.request_id = io_.next_request_id;
    if (io_.next_request_id != UINT64_MAX) ++io_.next_request_id;
  }
  request.generation = generation_;
  request.operation = std::move(operation);
  request.name = std::move(name);
  request.arguments = std::move(arguments);
  request.session_handle = std::move(session_handle);
  return private_worker_round_trip(std::move(request), options_.timeout, std::nullopt);
}

std::unique_lock<std::mutex> PrivateWorkerClient::lock_io_before_deadline(Clock::Steady instant) {
  Clock& clock = worker_clock(options_);
  for (;;) {
    if (clock.now() >= instant) return {};
    std::unique_lock lock(io_mutex_, std::try_to_lock);
    if (lock.owns_lock()) return lock;
    clock.sleep_for(std::min<std::chrono::nanoseconds>(instant - clock.now(), std::chrono::milliseconds(5)));
  }
}

std::expected<Json, SdkError> PrivateWorkerClient::private_worker_round_trip(ChannelRequest request,
                                                                             std::chrono::nanoseconds timeout,
                                                                             std::optional<ShutdownDeadline> shutdown) {
  static constexpr std::string_view kDeadlineExpired = "private worker shutdown deadline expired before transmission";
  Clock& clock = worker_clock(options_);
  // 1. The lock, held to the end.
  std::unique_lock<std::mutex> lock;
  if (!shutdown) {
    lock = std::unique_lock(io_mutex_);
    if (shut_down_.load() || io_.worker_gone) return worker_error(SdkError::ShutDown{});
  } else {
    lock = lock_io_before_deadline(shutdown->instant);
    if (!lock.owns_lock()) return interrupted(std::string(kDeadlineExpired), ActionCompletion::not_started);
    request.request_id = io_.next_request_id;
    if (io_.next_request_id != UINT64_MAX) ++io_.next_request_id;
    if (io_.worker_gone) return worker_error(SdkError::ShutDown{});
  }
  // 2. A worker found exited is gone before anything is written.
  if (io_.child) {
    std::lock_guard child_lock(io_.child->mutex);
    auto exited = io_.child->child.try_exited();
    if (exited && *exited) {
      io_.worker_gone = true;
      return interrupted("private worker exited before the request was written", ActionCompletion::not_started);
    }
  }
  // 3.-5.
  auto text = channel_request_text(request);
  if (!text) {
    return worker_error(SdkError::InvalidDaemonResponse{"serialize private worker request: " + text.error()});
  }
  if (!io_.stdin_pipe) return worker_error(SdkError::ShutDown{});
  if (shutdown && (clock.now() >= shutdown->instant || shutdown->transmitted->exchange(true))) {
    return interrupted(std::string(kDeadlineExpired), ActionCompletion::not_started);
  }
  // 6. From the first byte on, the outcome is unknown.
  text->push_back('\n');
  // The pipe reports a worker that closed its input as an error, never as
  // a signal.
  if (auto written = io_.stdin_pipe.write_all(*text); !written) {
    kill_worker(io_);
    return interrupted("write private worker request: " + child_error_text(written.error()), ActionCompletion::unknown);
  }
  // 7.-8.
  if (!io_.reader) return worker_error(SdkError::PrivateWorker{"private worker response reader is unavailable"});
  auto channel = std::make_shared<ReaderChannel>();
  try {
    std::thread(read_response_line, std::move(io_.reader), channel).detach();
  } catch (const std::system_error& e) {
    // The reader went with the thread that never started.
    kill_worker(io_);
    return interrupted(std::string("start private worker response reader: ") + e.what(), ActionCompletion::unknown);
  }
  // 9. The timeout covers only the wait for the answer.
  const Clock::Steady deadline = shutdown ? shutdown->instant : clock.now() + timeout;
  std::unique_lock channel_lock(channel->mutex);
  const bool answered =
      clock.wait_until(channel_lock, channel->changed, deadline, {}, [&] { return channel->sender_done; }) &&
      channel->message.has_value();
  // 10. No answer: the reader stays with its thread.
  if (!answered) {
    channel->receiver_gone = true;
    channel_lock.unlock();
    if (!shutdown) {
      kill_worker(io_);
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
      return interrupted("private worker did not answer request " + std::to_string(request.request_id) + " within " +
                             std::to_string(ms) + "ms",
                         ActionCompletion::unknown);
    }
    if (auto scheduled = schedule_worker_cleanup(); !scheduled) return std::unexpected(std::move(scheduled.error()));
    // Until the worker's output closes, bounded: a grandchild may hold it.
    channel_lock.lock();
    clock.wait_until(channel_lock, channel->changed, clock.now() + kShutdownReaderWait, {},
                     [&] { return channel->sender_done; });
    channel_lock.unlock();
    return interrupted("private worker shutdown exceeded its deadline; graceful exit was not observed",
                       ActionCompletion::unknown);
  }
  ReaderMessage message = std::move(*channel->message);
  channel->message.reset();
  channel_lock.unlock();
  // 11. The reader goes back first.
  io_.reader = std::move(message.reader);
  if (message.too_long) {
    kill_worker(io_);
    return worker_error(SdkError::InvalidDaemonResponse{
        "parse private worker response: response line exceeds " + std::to_string(kMaxResponseLineBytes) + " bytes"});
  }
  if (!message.outcome) {
    kill_worker(io_);
    return interrupted("read private worker response: " + message.outcome.error(), ActionCompletion::unknown);
  }
  if (*message.outcome == 0) {
    kill_worker(io_);
    return interrupted("private worker channel closed before completion was reported", ActionCompletion::unknown);
  }
  auto response = read_channel_response(message.line);
  if (!response) {
    kill_worker(io_);
    return worker_error(SdkError::InvalidDaemonResponse{"parse private worker response: " + response.error()});
  }
  // 12.
  if (response->protocol_version != kChannelProtocolVersion || response->request_id != request.request_id ||
      response->generation != generation_) {
    kill_worker(io_);
    return worker_error(SdkError::InvalidDaemonResponse{"private worker response identity mismatch"});
  }
  // 13.
  if (response->completion == ChannelCompletion::unknown) {
    return interrupted(response->error.value_or("private worker completion is unknown"), ActionCompletion::unknown);
  }
  if (!response->ok) {
    return worker_error(SdkError::PrivateWorker{response->error_code.value_or("worker_error") + ": " +
                                                response->error.value_or("request failed")});
  }
  if (response->completion == ChannelCompletion::completed) {
    return response->result ? std::move(*response->result) : Json(nullptr);
  }
  return worker_error(SdkError::InvalidDaemonResponse{"private worker reported success without completed execution"});
}

std::expected<Json, SdkError> PrivateWorkerClient::shutdown(std::chrono::nanoseconds within) {
  shut_down_.store(true);
  ChannelRequest request;
  request.generation = generation_;
  request.operation = "shutdown";
  ShutdownDeadline deadline;
  deadline.instant = worker_clock(options_).now() + within;
  return private_worker_round_trip(std::move(request), within, deadline);
}

std::expected<void, SdkError> PrivateWorkerClient::schedule_worker_cleanup() {
  if (cleanup_scheduled_.exchange(true)) return {};
  std::shared_ptr<LockedJobChild> child = cleanup_child_;
  auto body = [child]() mutable { reap_worker(std::move(child)); };
  auto started = options_.start_cleanup_thread ? options_.start_cleanup_thread(body) : start_detached_thread(body);
  if (started) return {};
  // No thread: the worker is ended here, its final wait left to the drop.
  if (child) {
    std::lock_guard lock(child->mutex);
    auto exited = child->child.try_exited();
    if (!exited || !*exited) {
      child->child.terminate();
      (void)child->child.try_exited();
    }
  }
  cleanup_scheduled_.store(false);
  return worker_error(SdkError::PrivateWorker{"schedule private worker cleanup: " + started.error() +
                                              "; the worker was killed and is reaped when the client is dropped"});
}

}  // namespace zor::driver::sdk::worker
