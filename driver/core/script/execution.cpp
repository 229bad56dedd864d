#include "driver/core/script/execution.h"

#include <atomic>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "driver/core/script/report.h"

namespace zor::driver::core::script {

namespace {

constexpr std::string_view kTimeoutText = "the script's wall-time limit was reached";

std::atomic<std::uint32_t> g_running_scripts{0};

// A place among the scripts that may run at once in this process.
class RunningSlot {
 public:
  RunningSlot() {
    std::uint32_t now = g_running_scripts.load();
    while (now < kMaxConcurrentScripts) {
      if (g_running_scripts.compare_exchange_weak(now, now + 1)) {
        held_ = true;
        return;
      }
    }
  }
  ~RunningSlot() {
    if (held_) g_running_scripts.fetch_sub(1);
  }
  RunningSlot(const RunningSlot&) = delete;
  RunningSlot& operator=(const RunningSlot&) = delete;
  bool held() const { return held_; }

 private:
  bool held_ = false;
};

contract::ToolResult engine_start_failure(std::string_view error) {
  return contract::tool_error_result_from_string("run_script could not start its engine: " + std::string(error));
}

ScriptOutcome internal_outcome(std::string message, std::uint32_t driver_calls) {
  ScriptOutcome outcome;
  ScriptError error;
  error.kind = ScriptErrorKind::internal;
  error.message = std::move(message);
  outcome.result = std::move(error);
  outcome.driver_calls = driver_calls;
  return outcome;
}

// The stop every host operation of one execution runs under: it fires at
// the wall time (one watch on the clock for the whole execution) or when
// the call is stopped, and stays fired.
class OperationStop {
 public:
  OperationStop(const Clock& clock, Clock::Steady deadline, const std::stop_token& call_stop)
      : relay_(call_stop, [this] { source_.request_stop(); }) {
    watch_ = std::jthread([this, &clock, deadline] {
      std::unique_lock lock(mutex_);
      bool ended = clock.wait_until(lock, changed_, deadline, source_.get_token(), [&] { return done_; });
      if (!ended && !source_.stop_requested()) {
        expired_ = true;
        lock.unlock();
        source_.request_stop();
      }
    });
  }
  ~OperationStop() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    watch_.join();
  }
  OperationStop(const OperationStop&) = delete;
  OperationStop& operator=(const OperationStop&) = delete;

  std::stop_token token() const { return source_.get_token(); }
  // Whether the wall time has fired the stop.
  bool expired() {
    std::lock_guard lock(mutex_);
    return expired_;
  }

 private:
  std::stop_source source_;
  std::stop_callback<std::function<void()>> relay_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool done_ = false;
  bool expired_ = false;
  std::jthread watch_;
};

// Runs one host operation; one still running when the wall time fires the
// operations' stop is answered with the timeout error.
HostReply serve_one(ScriptCallContext& context, const tool::CallContext& operation, OperationStop& stop,
                    const ScriptBridge& bridge, const HostRequest& request) {
  if (!bridge) return HostOperationError{"`" + request.op + "` is not available to scripts", "not_allowed"};
  HostReply reply = bridge(context, operation, request.op, request.args);
  if (stop.expired()) return HostOperationError{std::string(kTimeoutText), "timeout"};
  return reply;
}

}  // namespace

std::optional<contract::ToolResult> run_script_execution(const ScriptRunRequest& request,
                                                         const tool::CallContext& call,
                                                         const ExecutionSettings& settings) {
  const Clock& clock = settings.clock != nullptr ? *settings.clock : system_clock();
  RunningSlot slot;
  if (!slot.held()) {
    return engine_start_failure(std::to_string(kMaxConcurrentScripts) + " scripts are already running");
  }
  Clock::Steady start = clock.now();
  ScriptCallContext context;
  context.public_session_label = request.public_session_label;
  context.deadline = start + request.wall_time;
  context.registry = request.registry;
  context.call = &call;
  context.clock = &clock;

  auto spawned = ScriptEngineProcess::spawn(settings.helper, clock);
  if (!spawned) return engine_start_failure(spawned.error());
  ScriptEngineProcess& engine = **spawned;
  EngineStart begin;
  begin.script = request.script;
  begin.time_left = request.wall_time;
  begin.max_calls = request.max_calls;
  begin.ignore_stops = settings.helper_ignores_stops;
  // A helper that could not take the script has ended or is ending: the
  // loop below reports how.
  engine.start(begin);

  // Every host operation runs under the call's context with the wall time
  // as its deadline and the operations' stop. The script's calls take the
  // desktop input lane one at a time; the run_script call itself never
  // holds it.
  OperationStop operation_stop(clock, context.deadline, call.stop);
  tool::CallContext operation = call;
  operation.stop = operation_stop.token();
  operation.deadline = context.deadline;
  operation.input_lane.reset();

  std::vector<ScriptCallRecord> calls;
  std::optional<ScriptOutcome> outcome;
  std::uint32_t counted = 0;
  bool expired = false;
  auto stopped = [&]() -> std::optional<contract::ToolResult> {
    engine.cancel(CancelReason::cancel);
    engine.kill_and_reap();
    return std::nullopt;
  };

  while (!expired && !outcome) {
    EngineRecord record = engine.next(context.deadline, call.stop);
    if (auto* host = std::get_if<HostRequest>(&record)) {
      if (host->call != 0) {
        // The budget is the engine's to keep; one that sends more is not
        // trusted further.
        if (host->call != counted + 1 || host->call > request.max_calls) {
          engine.kill_and_reap();
          outcome = internal_outcome("the script engine sent a driver call beyond its budget", counted);
          break;
        }
        counted = host->call;
      }
      Clock::Steady received = clock.now();
      HostReply reply = serve_one(context, operation, operation_stop, settings.bridge, *host);
      if (call.stop.stop_requested()) return stopped();
      if (host->call != 0) {
        ScriptCallRecord entry;
        entry.op = host->op;
        entry.detail = summarize_call_result(reply);
        auto now = clock.now();
        entry.duration = now > received ? now - received : std::chrono::nanoseconds(0);
        entry.call = host->call;
        entry.line = host->line;
        entry.ok = std::holds_alternative<Json>(reply);
        calls.push_back(std::move(entry));
      }
      engine.reply(host->id, reply);
      if (clock.now() >= context.deadline) expired = true;
    } else if (auto* done = std::get_if<ScriptOutcome>(&record)) {
      outcome = std::move(*done);
    } else if (auto* ended = std::get_if<EngineEnded>(&record)) {
      outcome = internal_outcome("the script engine stopped unexpectedly (" + ended->how + ")", counted);
    } else if (auto* bad = std::get_if<EngineMisbehaved>(&record)) {
      outcome = internal_outcome(bad->message, counted);
    } else if (std::holds_alternative<WaitStopped>(record)) {
      return stopped();
    } else {
      expired = true;
    }
  }

  if (expired && !outcome) {
    // Stop the script, and wait a grace for its outcome; requests are no
    // longer served.
    engine.cancel(CancelReason::deadline);
    Clock::Steady grace_end = clock.now() + kAbandonGrace;
    for (;;) {
      EngineRecord record = engine.next(grace_end, call.stop);
      if (std::holds_alternative<HostRequest>(record)) continue;
      if (auto* done = std::get_if<ScriptOutcome>(&record)) outcome = std::move(*done);
      if (std::holds_alternative<WaitStopped>(record)) return stopped();
      break;  // an outcome, or the engine is abandoned
    }
  }

  // The helper has ended or is killed now; either way it is reaped.
  engine.kill_and_reap();
  return assemble_script_result(outcome, calls, context.images, clock.now() - start, request.max_calls);
}

}  // namespace zor::driver::core::script
