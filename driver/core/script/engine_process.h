#pragma once
// The parent side of run_script's engine: one zor-script-engine helper
// process per script, reached over a socket pair (records.h). This side
// spawns it, starts the script, hands over each record it sends (a driver
// call's request or the outcome) before a deadline on the call's clock,
// replies, cancels, and kills and reaps it. The thread waiting for a record
// reads the socket itself, so a request reaches it without a hand-over
// between threads; a watch thread ends that wait when the clock passes its
// deadline or its stop is requested.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "common/json.h"

#include "common/clock.h"
#include "driver/core/script/engine/records.h"
#include "driver/core/script/engine/spin_gate.h"
#include "driver/core/steps/locate/locate.h"
#include "platform/host/child_process.h"

namespace zor::driver::core::script {

using zor::Json;

// A failed host operation: its message and a stable snake_case code.
using HostOperationError = steps::locate::ScriptCallError;

// One driver call of a script.
struct HostRequest {
  std::uint64_t id = 0;  // what the reply names
  std::string op;
  Json args;             // an object
  std::uint32_t line = 0;
  std::uint32_t call = 0;  // 0 for sleep
};

using HostReply = std::variant<Json, HostOperationError>;

using ::zor::driver::core::script::engine::wire::ScriptErrorKind;
using ::zor::driver::core::script::engine::wire::script_error_kind_label;

struct ScriptError {
  std::string message;
  std::optional<std::string> op;
  std::optional<std::string> code;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> call;
  ScriptErrorKind kind = ScriptErrorKind::internal;
  bool operator==(const ScriptError&) const = default;
};

struct EngineTimings {
  double init_ms = 0;
  double context_ms = 0;
  double prelude_ms = 0;
};

struct ScriptOutcome {
  std::vector<std::string> console;
  std::variant<Json, ScriptError> result;
  std::uint32_t driver_calls = 0;
  bool console_truncated = false;
  EngineTimings timings;
};

// What starts the script in the helper.
struct EngineStart {
  std::string script;
  std::chrono::milliseconds time_left{30000};
  std::uint32_t max_calls = 100;
  std::size_t memory_limit = std::size_t{32} << 20;
  std::size_t stack_limit = std::size_t{1} << 20;
  // For tests: a helper that stops neither on a cancel nor at its deadline.
  bool ignore_stops = false;
};

// The helper ended without an outcome: how ("exit status 3", "signal 9
// (SIGKILL)").
struct EngineEnded {
  std::string how;
};
// The helper sent what it must not (a record too large, malformed); it is
// killed.
struct EngineMisbehaved {
  std::string message;
};
struct WaitTimedOut {};
struct WaitStopped {};

using EngineRecord =
    std::variant<HostRequest, ScriptOutcome, EngineEnded, EngineMisbehaved, WaitTimedOut, WaitStopped>;

enum class CancelReason { deadline, cancel };

// The helper beside the running program's executable.
std::filesystem::path script_engine_beside_program();

class ScriptEngineProcess {
 public:
  // Starts the helper; the error text says why it could not.
  static std::expected<std::unique_ptr<ScriptEngineProcess>, std::string> spawn(const std::filesystem::path& helper,
                                                                                 const Clock& clock);
  ~ScriptEngineProcess();
  ScriptEngineProcess(const ScriptEngineProcess&) = delete;
  ScriptEngineProcess& operator=(const ScriptEngineProcess&) = delete;

  bool start(const EngineStart& start);
  // The next record, or what ended the wait: `deadline` on the clock, or
  // `stop`. After an outcome, an end or a misbehaviour nothing follows.
  EngineRecord next(Clock::Steady deadline, std::stop_token stop);
  bool reply(std::uint64_t id, const HostReply& reply);
  bool cancel(CancelReason reason);
  // Ends what this side sends, as a parent that went away would.
  void end_stream();
  // SIGKILL to the helper's process group.
  void kill();
  // Kills if still running, waits for the end and reaps: how it ended.
  std::string kill_and_reap();
  // Waits up to `bound` (real time) for the helper to end by itself.
  std::optional<std::string> wait_for_exit(std::chrono::milliseconds bound);
  pid_t pid() const;

 private:
  ScriptEngineProcess(platform::host::ChildProcess child, int socket, const Clock& clock);
  // Reads what the helper sent into records, on the thread waiting in
  // `next`; false once the stream has ended (an end record is queued).
  bool read_available();
  // Turns the complete lines read so far into records; false after the last.
  bool take_lines();
  void push(EngineRecord record);
  bool send_line(const std::string& line);
  // The watch on the clock for one wait of `next`: it writes to the watch
  // pipe when `deadline` passes or `stop` is requested.
  std::uint64_t arm_watch(Clock::Steady deadline, std::stop_token stop);
  void disarm_watch();
  void watch_loop();

  const Clock& clock_;
  int socket_;
  std::mutex child_mutex_;
  platform::host::ChildProcess child_;
  std::optional<std::string> how_ended_;  // once reaped
  std::deque<EngineRecord> records_;
  bool finished_ = false;  // an outcome, an end or a misbehaviour is queued
  bool stream_done_ = false;
  std::string pending_;
  std::size_t scanned_ = 0;
  std::vector<char> chunk_;
  zor::driver::core::script::engine::SpinGate spin_gate_;  // the waiting thread's, in `next`
  std::mutex send_mutex_;
  // The watch: armed by `next` for one wait, firing through the pipe.
  std::mutex watch_mutex_;
  std::condition_variable_any watch_changed_;
  int watch_pipe_[2] = {-1, -1};
  std::uint64_t watch_generation_ = 0;
  bool watch_armed_ = false;
  Clock::Steady watch_deadline_{};
  std::stop_token watch_stop_;
  std::uint64_t watch_fired_ = 0;
  bool watch_closing_ = false;
  std::thread watcher_;
};

// Decodes the helper's outcome record.
std::expected<ScriptOutcome, std::string> decode_outcome(const Json& record);

}  // namespace zor::driver::core::script
