#pragma once
// The script engine: runs one run_script script on SpiderMonkey from start
// to end on the calling thread and turns what happened into one outcome.
// Only the zor-script-engine helper links it (see helper_main.cpp); the
// driver talks to the helper through engine_process.h.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "driver/core/script/engine/records.h"

struct JSContext;

namespace zor::driver::core::script::engine {

using SteadyClock = std::chrono::steady_clock;

struct EngineOptions {
  SteadyClock::time_point deadline;
  std::size_t memory_limit = std::size_t{32} << 20;
  std::size_t stack_limit = std::size_t{1} << 20;
  std::uint32_t max_calls = 100;
  // Test mode: the run neither stops on a cancel nor at its deadline.
  bool ignore_stops = false;
  // Called once the engine is set up, before the prelude runs: the helper
  // caps its memory there, so the limit is what the script may add.
  // Answers an error text when it could not.
  std::function<std::optional<std::string>()> limit_memory;
};

// Why the run is to stop. The "cancel flag" is set when this is not none;
// a stop for the deadline reports a timeout, any other a cancellation,
// except `fatal`, which reports the helper's own failure as internal.
enum class StopReason : int { none = 0, cancel = 1, deadline = 2, fatal = 3 };

class StopState {
 public:
  // Sets the reason unless one is set already; true when this call set it.
  bool request(StopReason reason);
  StopReason reason() const { return static_cast<StopReason>(reason_.load()); }
  bool stopped() const { return reason() != StopReason::none; }
  void set_fatal(std::string message);
  std::string fatal_message() const;

  // Interrupt requests reach the context registered here (thread safe).
  void attach(JSContext* cx);
  void detach();
  void interrupt();

 private:
  std::atomic<int> reason_{0};
  mutable std::mutex mutex_;
  std::string fatal_;
  JSContext* cx_ = nullptr;
};

struct HostCall {
  std::string op;
  std::string args;  // the text of a JSON object, checked (wire::object_text_within)
  std::uint32_t line = 0;
  std::uint32_t call = 0;
};

struct HostFailure {
  std::string message;
  std::optional<std::string> code;
};

// A successful call's reply as the script reads it: the JSON text
// {"ok":true,"result":...}.
struct HostSuccess {
  std::string reply;
};

struct ReplyTimedOut {};
struct ChannelClosed {};
struct ReplyTooLarge {};
struct RequestTooLarge {};
using HostAnswer = std::variant<HostSuccess, HostFailure, ReplyTimedOut, ChannelClosed,
                                ReplyTooLarge, RequestTooLarge>;

// The asynchronous side as the engine sees it: one request at a time, and
// its answer by the reply deadline.
class HostChannel {
 public:
  virtual ~HostChannel() = default;
  virtual HostAnswer send_and_wait(HostCall const& call, SteadyClock::time_point reply_deadline) = 0;
};

using wire::ScriptErrorKind;

struct ScriptError {
  std::string message;
  std::optional<std::string> op;
  std::optional<std::string> code;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> call;
  ScriptErrorKind kind = ScriptErrorKind::internal;
};

struct ScriptOutcome {
  std::vector<std::string> console;
  std::variant<nlohmann::ordered_json, ScriptError> result;
  std::uint32_t driver_calls = 0;
  bool console_truncated = false;
};

// What a run takes besides its options: how long set-up took, by part.
struct EngineTimings {
  double init_ms = 0;
  double context_ms = 0;
  double prelude_ms = 0;
};

// JS_Init, once per process; false when the engine could not start.
bool initialise_engine_once();

ScriptOutcome run_script_engine(std::string_view script, EngineOptions const& options,
                                StopState& stop, HostChannel& host, EngineTimings* timings = nullptr);

// The console's caps, applied by __log.
class ConsoleBuffer {
 public:
  static constexpr std::size_t kMaxLines = 200;
  static constexpr std::size_t kMaxBytes = 32768;
  static constexpr std::size_t kMaxLineChars = 2000;
  void append(std::string_view level, std::string_view text);
  std::vector<std::string> take_lines();
  bool truncated() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::size_t bytes_ = 0;
  bool truncated_ = false;
};

// The line a driver call's stack text gives: the number after the first
// "script.js:" that digits follow, or 0 when there is none.
double first_script_line(std::string_view stack);

// The outcome of a settle report (the prelude's JSON text), without the
// stop checks that come before it.
std::variant<nlohmann::ordered_json, ScriptError> decode_settle_report(std::string_view report,
                                                               std::size_t memory_limit);

}  // namespace zor::driver::core::script::engine
