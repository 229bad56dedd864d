#pragma once

// The client of the private worker: a child process the SDK talks to over
// its standard input and output, one JSON line per request and one per
// response, one request in flight at a time.
//
// Locks: `io` (held for a whole round trip) before the `JobChild` lock
// (held around an exit check, or a kill and wait). The clean-up thread and
// the inline kill of `schedule_worker_cleanup` take only the `JobChild`
// lock.
//
// A response line is bounded (64 MiB, and the JSON limits of
// `common/json.h`): a longer one is refused as unparsable and the worker is
// killed. The shutdown request's wait for the reader after the clean-up
// started is bounded as well, so a grandchild that keeps the output pipe
// open cannot hold `io` for ever.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "common/clock.h"
#include "common/json.h"
#include "driver/sdk/blocking_pool.h"
#include "driver/sdk/carriers.h"
#include "driver/sdk/error.h"
#include "driver/sdk/worker/job_child.h"

namespace zor::driver::sdk::worker {

inline constexpr std::uint32_t kChannelProtocolVersion = 1;
inline constexpr std::chrono::seconds kPrivateWorkerTimeout{120};
inline constexpr std::size_t kMaxResponseLineBytes = 64u * 1024u * 1024u;
// How long a shutdown that ran past its deadline waits for the worker's
// output to close once the clean-up thread was started.
inline constexpr std::chrono::seconds kShutdownReaderWait{5};
// The clean-up thread's name is "zor-private-worker-cleanup"; Linux keeps
// 15 bytes of a thread's name, so the system name is cut deliberately.
inline constexpr std::string_view kCleanupThreadName = "zor-private-worker-cleanup";
inline constexpr std::string_view kCleanupThreadSystemName = "zor-pw-cleanup";

struct ChannelRequest {
  std::uint32_t protocol_version = kChannelProtocolVersion;
  std::uint64_t request_id = 0;
  std::string generation;
  std::string operation;
  std::optional<std::string> name;
  std::optional<Json> arguments;
  std::optional<std::string> session_handle;
};

// The request as one line of compact JSON, keys in declaration order,
// absent optional keys left out; a text that is not UTF-8 fails.
std::expected<std::string, std::string> channel_request_text(const ChannelRequest& request);

enum class ChannelCompletion : std::uint8_t { not_started = 0, completed = 1, unknown = 2 };

struct ChannelResponse {
  std::uint32_t protocol_version = 0;
  std::uint64_t request_id = 0;
  std::string generation;
  bool ok = false;
  ChannelCompletion completion = ChannelCompletion::unknown;
  std::optional<Json> result;
  std::optional<std::string> error_code;
  std::optional<std::string> error;
};

// Reads one response line (white space around the value allowed): an object
// (unknown keys ignored) or the eight-element array form.
std::expected<ChannelResponse, std::string> read_channel_response(std::string_view line);

// The instant a shutdown request must be transmitted by, and the flag that
// lets only one transmission happen.
struct ShutdownDeadline {
  Clock::Steady instant;
  std::shared_ptr<std::atomic<bool>> transmitted = std::make_shared<std::atomic<bool>>(false);
};

struct PrivateWorkerOptions {
  std::chrono::nanoseconds timeout = kPrivateWorkerTimeout;  // shortened by tests
  Clock* clock = nullptr;                                   // the system clock when null
  // Starts the clean-up thread; the default starts a detached std::thread.
  // A failure is the start error's text.
  std::function<std::expected<void, std::string>(std::function<void()>)> start_cleanup_thread;
  BlockingSpawner spawner;  // the process's blocking pool when empty
};

// The worker's process record behind its lock, shared by the io state and
// the client.
struct LockedJobChild {
  explicit LockedJobChild(JobChild child) : child(std::move(child)) {}
  std::mutex mutex;
  JobChild child;
};

// A buffered reader over the worker's output: bytes after a line feed stay
// for the next response.
struct ResponseReader {
  ChildPipe pipe;
  std::string buffered;
};

struct PrivateWorkerIo {
  ChildPipe stdin_pipe;                         // absent once the worker was killed
  std::unique_ptr<ResponseReader> reader;       // lent to a round trip's reader thread
  std::shared_ptr<LockedJobChild> child;
  std::uint64_t next_request_id = 1;
  bool worker_gone = false;
};

// Ends the worker if it still runs and waits for it; sets `worker_gone`.
// Called with `io` locked.
void kill_worker(PrivateWorkerIo& io);

class PrivateWorkerClient final : public PrivateWorkerHandle,
                                  public std::enable_shared_from_this<PrivateWorkerClient> {
 public:
  // Over a started worker: a new generation (a random UUID), first request
  // id 1.
  PrivateWorkerClient(JobChild child, PrivateWorkerOptions options = {});
  // Kills a worker still running and waits for it.
  ~PrivateWorkerClient() override;

  // On the blocking pool: `private_worker_call` for "call" and the others.
  std::expected<Json, SdkError> call(PrivateWorkerRequest request, std::stop_token stop) override;
  // "close_session" for the handle on the calling thread; the outcome is
  // discarded.
  void close_session(std::string session_handle) override;

  // The request numbered and sent with a 120-second timeout, on the calling
  // thread.
  std::expected<Json, SdkError> private_worker_call(std::string operation, std::optional<std::string> name,
                                                    std::optional<Json> arguments,
                                                    std::optional<std::string> session_handle);
  std::expected<Json, SdkError> private_worker_round_trip(ChannelRequest request, std::chrono::nanoseconds timeout,
                                                          std::optional<ShutdownDeadline> shutdown);
  // Sets `shut_down` and sends "shutdown" with a deadline `within` from now.
  std::expected<Json, SdkError> shutdown(std::chrono::nanoseconds within);
  // Starts the clean-up thread at most once.
  std::expected<void, SdkError> schedule_worker_cleanup();

  const std::string& generation() const { return generation_; }
  pid_t pid() const { return pid_; }
  bool worker_gone();
  bool cleanup_scheduled() const { return cleanup_scheduled_.load(); }

 private:
  std::unique_lock<std::mutex> lock_io_before_deadline(Clock::Steady instant);

  const std::string generation_;
  const PrivateWorkerOptions options_;
  const pid_t pid_;
  std::shared_ptr<LockedJobChild> cleanup_child_;
  std::mutex io_mutex_;
  PrivateWorkerIo io_;
  std::atomic<bool> shut_down_{false};
  std::atomic<bool> cleanup_scheduled_{false};
};

// The clean-up thread's body: kills a worker still running and waits for
// it, under the `JobChild` lock only.
void reap_worker(std::shared_ptr<LockedJobChild> child);

// The body of the detached thread a dropped remote session's last job runs
// on: `job` runs to its end; whatever it throws is discarded.
void run_detached_async_job(std::shared_ptr<std::function<void()>> job) noexcept;
// Starts `job` on a detached thread (inline when no thread can be started).
void start_detached_async_job(std::function<void()> job) noexcept;

}  // namespace zor::driver::sdk::worker
