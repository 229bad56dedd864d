#include "driver/core/script/engine/engine.h"

#include <cmath>
#include <deque>
#include <memory>

#include <js/Array.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Context.h>
#include <js/Conversions.h>
#include <js/ContextOptions.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/GlobalObject.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/MemoryCallbacks.h>
#include <js/Promise.h>
#include <js/PropertyAndElement.h>
#include <js/RealmOptions.h>
#include <js/SourceText.h>
#include <js/Stack.h>
#include <js/String.h>
#include <js/Warnings.h>
#include <jsapi.h>

#include "driver/core/script/engine/records.h"

// Made at build time: the engine's self-hosted code, already compiled, and
// the prelude's text (self_hosted_cache.cpp and prelude_text.cpp).
extern "C" const unsigned char zor_self_hosted_cache[];
extern "C" const std::size_t zor_self_hosted_cache_size;
extern "C" const char zor_prelude_text[];
extern "C" const std::size_t zor_prelude_text_size;

namespace zor::driver::core::script::engine {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kCancelledText = "the script was cancelled";
constexpr std::string_view kTimeoutText = "the script's wall-time limit was reached";
constexpr std::string_view kStalledText =
    "the script awaited something that never settles (a promise nothing resolves); "
    "run_script has no timers or events, only driver calls";

// UTF-8 of a JS string (lone surrogates become U+FFFD).
std::string utf8(JSContext* cx, JS::HandleString str) {
  JS::UniqueChars chars = JS_EncodeStringToUTF8(cx, str);
  if (!chars) return {};
  return std::string(chars.get());
}

// Number of Unicode scalar values; a cut after `limit` of them with "…".
std::string cut_chars(std::string text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == limit) {
        text.resize(i);
        text.append("\u2026");
        return text;
      }
      ++count;
    }
  }
  return text;
}

bool contains_out_of_memory(std::string_view text) {
  return text.find("out of memory") != std::string_view::npos;
}

std::string memory_text(std::size_t limit) {
  return "the script ran out of memory (limit " + std::to_string(limit / 1048576) + " MiB)";
}

// The promise job queue: jobs run one at a time, by the engine's loop.
class OneAtATimeJobQueue final : public JS::JobQueue {
 public:
  OneAtATimeJobQueue() = default;

  JSObject* getIncumbentGlobal(JSContext* cx) override { return JS::CurrentGlobalOrNull(cx); }

  bool enqueuePromiseJob(JSContext* cx, JS::HandleObject, JS::HandleObject job, JS::HandleObject,
                         JS::HandleObject) override {
    jobs_.push_back(std::make_unique<JS::PersistentRootedObject>(cx, job));
    return true;
  }

  void runJobs(JSContext*) override {}  // the engine's loop runs them
  bool empty() const override { return jobs_.empty(); }

  JSObject* take() {
    if (jobs_.empty()) return nullptr;
    JSObject* job = jobs_.front()->get();
    jobs_.pop_front();
    return job;
  }

  void clear() { jobs_.clear(); }

 private:
  class Saved final : public SavedJobQueue {};
  js::UniquePtr<SavedJobQueue> saveJobQueue(JSContext*) override {
    return js::UniquePtr<SavedJobQueue>(js_new<Saved>());
  }

  std::deque<std::unique_ptr<JS::PersistentRootedObject>> jobs_;
};

struct SettleSlot {
  std::mutex mutex;
  std::optional<std::string> report;
};

// Everything the host functions close over.
struct RunState {
  EngineOptions const* options = nullptr;
  StopState* stop = nullptr;
  HostChannel* host = nullptr;
  std::atomic<std::uint32_t> driver_calls{0};
  ConsoleBuffer console;
  SettleSlot settle;
  std::atomic<bool> out_of_memory{false};
};

RunState* state_of(JSContext* cx) { return static_cast<RunState*>(JS_GetContextPrivate(cx)); }

bool past_deadline(EngineOptions const& options) {
  return SteadyClock::now() >= options.deadline;
}

bool interrupt_callback(JSContext* cx) {
  RunState* run = state_of(cx);
  if (run == nullptr || run->options->ignore_stops) return true;
  if (run->stop->stopped()) return false;
  if (past_deadline(*run->options)) {
    run->stop->request(StopReason::deadline);
    return false;
  }
  return true;
}

void out_of_memory_callback(JSContext*, void* data) {
  static_cast<RunState*>(data)->out_of_memory.store(true);
}

bool set_result_string(JSContext* cx, JS::CallArgs& args, std::string const& text) {
  JSString* str = JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(text.data(), text.size()));
  if (str == nullptr) return false;
  args.rval().setString(str);
  return true;
}

std::string failure_reply(std::string_view message, std::optional<std::string> const& code,
                          std::optional<std::uint32_t> call) {
  Json reply = Json::object();
  reply["ok"] = false;
  reply["error"] = message;
  reply["code"] = code ? Json(*code) : Json(nullptr);
  reply["call"] = call ? Json(*call) : Json(nullptr);
  return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The stop of a run as a failure reply of __host.
std::string stopped_reply(StopReason reason, std::optional<std::uint32_t> call) {
  if (reason == StopReason::deadline) return failure_reply(kTimeoutText, "timeout", call);
  return failure_reply(kCancelledText, "cancelled", call);
}

bool host_function(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  RunState* run = state_of(cx);
  if (!args.requireAtLeast(cx, "__host", 3)) return false;
  if (!args[0].isString() || !args[1].isString()) {
    JS_ReportErrorASCII(cx, "__host: the operation and its arguments must be strings");
    return false;
  }
  std::uint32_t line = 0;
  if (!args[2].isNullOrUndefined()) {
    double value = 0;
    if (!args[2].isNumber() || std::isnan(value = args[2].toNumber()) || value < 0 ||
        value >= 4294967296.0) {
      JS_ReportErrorASCII(cx, "__host: the line must be a number from 0 to 4294967295");
      return false;
    }
    line = static_cast<std::uint32_t>(value);
  }
  JS::RootedString op_str(cx, args[0].toString());
  JS::RootedString args_str(cx, args[1].toString());
  std::string op = utf8(cx, op_str);

  if (op == "platform") return set_result_string(cx, args, R"({"ok":true,"result":"windows"})");
  if (!run->options->ignore_stops && run->stop->stopped()) {
    return set_result_string(cx, args, stopped_reply(run->stop->reason(), std::nullopt));
  }

  std::uint32_t ordinal = 0;
  bool counted = op != "sleep";
  if (counted) {
    ordinal = run->driver_calls.fetch_add(1) + 1;
    if (ordinal > run->options->max_calls) {
      run->driver_calls.fetch_sub(1);
      return set_result_string(
          cx, args,
          failure_reply("driver call limit reached (max_calls=" +
                            std::to_string(run->options->max_calls) + ")",
                        "call_limit", std::nullopt));
    }
  }

  HostCall call;
  call.op = std::move(op);
  call.line = line;
  call.call = ordinal;
  try {
    std::string text = utf8(cx, args_str);
    if (text.size() > wire::kMaxRequestLine) {
      run->stop->set_fatal("a driver call's arguments are larger than 8 MiB");
      run->stop->interrupt();
      return false;
    }
    // JSON.stringify writes lone surrogates as escapes the records refuse.
    if (text.find("\\u") != std::string::npos) text = wire::replace_lone_surrogate_escapes(text);
    if (!wire::json_text_within(text)) {
      wire::Parsed parsed = wire::parse_bounded(text);
      if (!parsed.value) {
        return set_result_string(cx, args,
                                 failure_reply("bad arguments: " + parsed.error, "invalid_args", ordinal));
      }
      text = parsed.value->dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    if (!wire::json_text_is_object(text)) {
      return set_result_string(cx, args,
                               failure_reply("arguments must be an object", "invalid_args", ordinal));
    }
    call.args = std::move(text);
  } catch (std::bad_alloc const&) {
    JS_ReportOutOfMemory(cx);
    return false;
  }

  // The reply deadline: the time left until the deadline, plus 250 ms.
  auto now = SteadyClock::now();
  auto reply_deadline = std::max(now, run->options->deadline) + std::chrono::milliseconds(250);
  HostAnswer answer = run->host->send_and_wait(call, reply_deadline);

  std::string reply;
  try {
    if (auto* success = std::get_if<HostSuccess>(&answer)) {
      reply = std::move(success->reply);
    } else if (auto* failure = std::get_if<HostFailure>(&answer)) {
      reply = failure_reply(failure->message, failure->code,
                            counted ? std::optional<std::uint32_t>(ordinal) : std::nullopt);
    } else if (std::holds_alternative<ReplyTimedOut>(answer)) {
      reply = failure_reply(kTimeoutText, "timeout", ordinal);
    } else if (std::holds_alternative<ReplyTooLarge>(answer)) {
      reply = failure_reply("the driver call's reply is larger than 8 MiB", "too_large", ordinal);
    } else if (std::holds_alternative<RequestTooLarge>(answer)) {
      run->stop->set_fatal("a driver call's request is larger than 8 MiB");
      run->stop->interrupt();
      return false;
    } else {
      // The asynchronous side is gone or stopped the run while it waited.
      StopReason reason = run->stop->reason();
      if (reason == StopReason::none) {
        run->stop->request(StopReason::cancel);
        reason = StopReason::cancel;
      }
      reply = stopped_reply(reason, ordinal);
    }
  } catch (std::bad_alloc const&) {
    JS_ReportOutOfMemory(cx);
    return false;
  }
  return set_result_string(cx, args, reply);
}

// An Error's stack holds at most this many frames.
constexpr std::uint32_t kErrorStackFrames = 128;

}  // namespace

double first_script_line(std::string_view stack) {
  constexpr std::string_view kFile = "script.js:";
  for (auto at = stack.find(kFile); at != std::string_view::npos; at = stack.find(kFile, at + 1)) {
    std::size_t begin = at + kFile.size();
    std::size_t end = begin;
    while (end < stack.size() && stack[end] >= '0' && stack[end] <= '9') ++end;
    if (end > begin) return std::strtod(std::string(stack.substr(begin, end - begin)).c_str(), nullptr);
  }
  return 0;
}

namespace {

// The line in the text `BuildStackString` gives for `stack`, as
// first_script_line reads it; false when the engine failed.
bool stack_line(JSContext* cx, JS::HandleObject stack, double* line) {
  *line = 0;
  if (!stack) return true;
  JS::RootedString text(cx);
  if (!JS::BuildStackString(cx, nullptr, stack, &text)) return false;
  JS::UniqueChars chars = JS_EncodeStringToUTF8(cx, text);
  if (!chars) return false;
  *line = first_script_line(chars.get());
  return true;
}

// Frames of a first, short capture: a driver call's script frame is most
// often the second or third.
constexpr std::uint32_t kShortCaptureFrames = 3;

// __line (): the script line of the driver call its caller makes, as the
// prelude would read it from the stack of an Error made one call deeper
// (the first "script.js:" followed by digits in the stack's text, else 0),
// without the Error, its stack property or a regular expression. The frames
// are those that Error would hold after its own frame.
//
// A short capture is read first: its frames, and so the lines of its text,
// are the first of the full capture's, so a "script.js:" line found in it
// is the first one of the full text too. Only when it holds none is the
// full depth captured and read.
bool line_function(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedObject stack(cx);
  double line = 0;
  if (!JS::CaptureCurrentStack(cx, &stack, JS::StackCapture(JS::MaxFrames(kShortCaptureFrames)))) return false;
  if (!stack_line(cx, stack, &line)) return false;
  if (line == 0 && stack) {
    if (!JS::CaptureCurrentStack(cx, &stack, JS::StackCapture(JS::MaxFrames(kErrorStackFrames - 1)))) return false;
    if (!stack_line(cx, stack, &line)) return false;
  }
  args.rval().setNumber(line);
  return true;
}

bool done_function(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  if (!args.requireAtLeast(cx, "__done", 1)) return false;
  if (!args[0].isString()) {
    JS_ReportErrorASCII(cx, "__done: the report must be a string");
    return false;
  }
  JS::RootedString str(cx, args[0].toString());
  std::string report = utf8(cx, str);
  RunState* run = state_of(cx);
  {
    std::lock_guard lock(run->settle.mutex);
    if (!run->settle.report) run->settle.report = std::move(report);
  }
  args.rval().setUndefined();
  return true;
}

bool log_function(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  if (!args.requireAtLeast(cx, "__log", 2)) return false;
  if (!args[0].isString() || !args[1].isString()) {
    JS_ReportErrorASCII(cx, "__log: the level and the text must be strings");
    return false;
  }
  JS::RootedString level(cx, args[0].toString());
  JS::RootedString text(cx, args[1].toString());
  state_of(cx)->console.append(utf8(cx, level), utf8(cx, text));
  args.rval().setUndefined();
  return true;
}

JSClass const kGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr, nullptr};

// A string property of an object, when it is one.
std::optional<std::string> string_property(JSContext* cx, JS::HandleObject obj, char const* name) {
  JS::RootedValue value(cx);
  if (!JS_GetProperty(cx, obj, name, &value)) {
    JS_ClearPendingException(cx);
    return std::nullopt;
  }
  if (!value.isString()) return std::nullopt;
  JS::RootedString str(cx, value.toString());
  return utf8(cx, str);
}

// The engine's rendering of a thrown value that is not an error.
std::string debug_text(JSContext* cx, JS::HandleValue value) {
  JS::RootedString str(cx, JS::ToString(cx, value));
  if (str == nullptr) {
    JS_ClearPendingException(cx);
    return "uncaught exception";
  }
  return utf8(cx, str);
}

std::optional<std::uint32_t> line_after_script_js(std::string_view stack) {
  auto at = stack.find("script.js:");
  if (at == std::string_view::npos) return std::nullopt;
  at += 10;
  std::uint64_t value = 0;
  std::size_t digits = 0;
  while (at + digits < stack.size() && stack[at + digits] >= '0' && stack[at + digits] <= '9') {
    value = value * 10 + static_cast<unsigned>(stack[at + digits] - '0');
    if (value > 0xFFFFFFFFu) return std::nullopt;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

ScriptError error(ScriptErrorKind kind, std::string message) {
  ScriptError e;
  e.kind = kind;
  e.message = std::move(message);
  return e;
}

// The stop that applies now, if any: the helper's own failure, then the
// cancel flag (its deadline reason reports a timeout), then the deadline.
std::optional<ScriptError> stop_error(RunState& run) {
  StopReason reason = run.stop->reason();
  if (reason == StopReason::fatal) return error(ScriptErrorKind::internal, run.stop->fatal_message());
  if (run.options->ignore_stops) return std::nullopt;
  if (reason == StopReason::cancel) return error(ScriptErrorKind::cancelled, std::string(kCancelledText));
  if (reason == StopReason::deadline || past_deadline(*run.options)) {
    return error(ScriptErrorKind::timeout, std::string(kTimeoutText));
  }
  return std::nullopt;
}

// A failed evaluation or __settle call, from the pending exception.
ScriptError evaluation_error(JSContext* cx, RunState& run, bool recognise_syntax) {
  if (auto stopped = stop_error(run)) {
    JS_ClearPendingException(cx);
    return *stopped;
  }
  JS::RootedValue thrown(cx);
  bool throwing_oom = JS_IsThrowingOutOfMemory(cx);
  if (!JS_GetPendingException(cx, &thrown)) {
    // Terminated without an exception: an out-of-memory the engine could
    // not even raise, or an interrupt.
    JS_ClearPendingException(cx);
    if (run.out_of_memory.load() || throwing_oom) return error(ScriptErrorKind::memory, memory_text(run.options->memory_limit));
    return error(ScriptErrorKind::internal, "the script ended without an exception");
  }
  JS_ClearPendingException(cx);
  ScriptError out;
  bool is_error = false;
  if (thrown.isObject()) {
    JS::RootedObject obj(cx, &thrown.toObject());
    is_error = JS_ErrorFromException(cx, obj) != nullptr;
    if (is_error) {
      auto name = string_property(cx, obj, "name");
      std::string message = string_property(cx, obj, "message").value_or("");
      std::string stack = string_property(cx, obj, "stack").value_or("");
      if (recognise_syntax && name && *name == "SyntaxError") {
        out.kind = ScriptErrorKind::syntax;
        out.message = *name + ": " + message;
      } else {
        out.kind = contains_out_of_memory(message) ? ScriptErrorKind::memory : ScriptErrorKind::exception;
        out.message = name ? *name + ": " + message : message;
      }
      out.line = line_after_script_js(stack);
      if (!out.line) {
        // A syntax error has no frames: its report carries the place.
        JSErrorReport* report = JS_ErrorFromException(cx, obj);
        if (report != nullptr && report->filename != nullptr &&
            std::string_view(report->filename) == "script.js" && report->lineno > 0) {
          out.line = report->lineno;
        }
      }
      return out;
    }
  }
  out.message = debug_text(cx, thrown);
  out.kind = contains_out_of_memory(out.message) || throwing_oom ? ScriptErrorKind::memory
                                                                 : ScriptErrorKind::exception;
  return out;
}

std::string engine_failure(JSContext* cx, std::string_view what) {
  std::string text(what);
  JS::RootedValue thrown(cx);
  if (JS_GetPendingException(cx, &thrown)) {
    JS_ClearPendingException(cx);
    text += ": " + debug_text(cx, thrown);
  }
  return text;
}

template <class Fn>
double measure_ms(Fn&& fn) {
  auto start = SteadyClock::now();
  fn();
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

}  // namespace

bool StopState::request(StopReason reason) {
  int expected = 0;
  return reason_.compare_exchange_strong(expected, static_cast<int>(reason));
}

void StopState::set_fatal(std::string message) {
  {
    std::lock_guard lock(mutex_);
    if (fatal_.empty()) fatal_ = std::move(message);
  }
  reason_.store(static_cast<int>(StopReason::fatal));
}

std::string StopState::fatal_message() const {
  std::lock_guard lock(mutex_);
  return fatal_;
}

void StopState::attach(JSContext* cx) {
  std::lock_guard lock(mutex_);
  cx_ = cx;
  // A stop that came before the context existed still interrupts it.
  if (stopped()) JS_RequestInterruptCallback(cx_);
}

void StopState::detach() {
  std::lock_guard lock(mutex_);
  cx_ = nullptr;
}

void StopState::interrupt() {
  std::lock_guard lock(mutex_);
  if (cx_ != nullptr) JS_RequestInterruptCallback(cx_);
}

void ConsoleBuffer::append(std::string_view level, std::string_view text) {
  std::lock_guard lock(mutex_);
  if (lines_.size() >= kMaxLines || bytes_ >= kMaxBytes) {
    truncated_ = true;
    return;
  }
  std::string line;
  if (level == "log" || level == "info") {
    line.assign(text);
  } else {
    line.reserve(level.size() + 3 + text.size());
    line.append("[").append(level).append("] ").append(text);
  }
  line = cut_chars(std::move(line), kMaxLineChars);
  bytes_ += line.size();
  lines_.push_back(std::move(line));
}

std::vector<std::string> ConsoleBuffer::take_lines() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out = std::move(lines_);
  lines_.clear();
  bytes_ = 0;
  return out;
}

bool ConsoleBuffer::truncated() const {
  std::lock_guard lock(mutex_);
  return truncated_;
}

std::variant<nlohmann::ordered_json, ScriptError> decode_settle_report(std::string_view report,
                                                               std::size_t memory_limit) {
  wire::Parsed parsed = wire::parse_bounded(wire::replace_lone_surrogate_escapes(report));
  if (!parsed.value) return error(ScriptErrorKind::internal, "bad result: " + parsed.error);
  Json const& r = *parsed.value;
  if (r.is_object() && r.contains("ok") && r["ok"] == true) {
    auto value = r.find("value");
    return value == r.end() ? Json(nullptr) : *value;
  }
  auto member_string = [&](char const* key) -> std::optional<std::string> {
    if (!r.is_object()) return std::nullopt;
    auto it = r.find(key);
    if (it == r.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto member_u32 = [&](char const* key) -> std::optional<std::uint32_t> {
    if (!r.is_object()) return std::nullopt;
    auto it = r.find(key);
    if (it == r.end()) return std::nullopt;
    if (it->is_number_unsigned() && it->get<std::uint64_t>() <= 0xFFFFFFFFu) {
      return static_cast<std::uint32_t>(it->get<std::uint64_t>());
    }
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0 && it->get<std::int64_t>() <= 0xFFFFFFFF) {
      return static_cast<std::uint32_t>(it->get<std::int64_t>());
    }
    return std::nullopt;
  };
  ScriptError out;
  auto name = member_string("name");
  std::string message = member_string("message").value_or("error");
  if ((!name && message == "null") || contains_out_of_memory(message)) {
    out.kind = ScriptErrorKind::memory;
    out.message = memory_text(memory_limit);
  } else {
    out.kind = ScriptErrorKind::exception;
    out.message = (!name || *name == "ZorError") ? message : *name + ": " + message;
  }
  out.line = member_u32("line");
  out.call = member_u32("call");
  out.op = member_string("op");
  out.code = member_string("code");
  return out;
}

ScriptOutcome run_script_engine(std::string_view script, EngineOptions const& options,
                                StopState& stop, HostChannel& host, EngineTimings* timings) {
  RunState run;
  run.options = &options;
  run.stop = &stop;
  run.host = &host;
  ScriptOutcome outcome;
  auto finish = [&](std::variant<nlohmann::ordered_json, ScriptError> result) {
    outcome.result = std::move(result);
    outcome.console = run.console.take_lines();
    outcome.console_truncated = run.console.truncated();
    outcome.driver_calls = run.driver_calls.load();
    return outcome;
  };

  bool initialised = true;
  double init_ms = measure_ms([&] { initialised = initialise_engine_once(); });
  if (timings) timings->init_ms = init_ms;
  if (!initialised) return finish(error(ScriptErrorKind::internal, "the JavaScript engine could not start"));

  // Step 1: the context, its limits and the interrupt handler. The context
  // is never destroyed: the helper ends with the run.
  JSContext* cx = nullptr;
  auto context_start = SteadyClock::now();
  cx = JS_NewContext(static_cast<std::uint32_t>(std::min<std::size_t>(options.memory_limit, 0xFFFFFFFFu)));
  if (cx == nullptr) return finish(error(ScriptErrorKind::internal, "could not create the JavaScript context"));
  JS_SetGCParameter(cx, JSGC_MAX_NURSERY_BYTES, 1u << 20);
  JS_SetNativeStackQuota(cx, options.stack_limit);
  JS::ContextOptionsRef(cx).setWasm(false).setAsmJS(false).setWasmBaseline(false).setWasmIon(false);
  JS_SetGlobalJitCompilerOption(cx, JSJITCOMPILER_BASELINE_INTERPRETER_ENABLE, 0);
  JS_SetGlobalJitCompilerOption(cx, JSJITCOMPILER_BASELINE_ENABLE, 0);
  JS_SetGlobalJitCompilerOption(cx, JSJITCOMPILER_ION_ENABLE, 0);
  JS_SetGlobalJitCompilerOption(cx, JSJITCOMPILER_NATIVE_REGEXP_ENABLE, 0);
  JS_SetContextPrivate(cx, &run);
  JS::SetOutOfMemoryCallback(cx, out_of_memory_callback, &run);
  auto queue = std::make_unique<OneAtATimeJobQueue>();
  JS::SetJobQueue(cx, queue.get());
  JS::SelfHostedCache cache(zor_self_hosted_cache, zor_self_hosted_cache_size);
  if (!JS::InitSelfHostedCode(cx, cache)) {
    return finish(error(ScriptErrorKind::internal, engine_failure(cx, "could not set up the engine's built-in code")));
  }
  if (!JS_AddInterruptCallback(cx, interrupt_callback)) {
    return finish(error(ScriptErrorKind::internal, "could not install the interrupt handler"));
  }
  stop.attach(cx);
  struct Detach {
    StopState& stop;
    ~Detach() { stop.detach(); }
  } detach{stop};

  // Step 2: the global with the standard built-ins only.
  JS::RealmOptions realm_options;
  realm_options.creationOptions().setSharedMemoryAndAtomicsEnabled(false).setDefineSharedArrayBufferConstructor(false);
  JS::RootedObject global(cx, JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, realm_options));
  if (!global) return finish(error(ScriptErrorKind::internal, engine_failure(cx, "could not create the global object")));
  JSAutoRealm realm(cx, global);
  if (!JS::InitRealmStandardClasses(cx)) {
    return finish(error(ScriptErrorKind::internal, engine_failure(cx, "could not create the built-ins")));
  }

  // Step 3: the host functions, deletable; __line gives the prelude a
  // driver call's script line.
  if (!JS_DefineFunction(cx, global, "__host", host_function, 3, 0) ||
      !JS_DefineFunction(cx, global, "__done", done_function, 1, 0) ||
      !JS_DefineFunction(cx, global, "__log", log_function, 2, 0) ||
      !JS_DefineFunction(cx, global, "__line", line_function, 0, 0)) {
    return finish(error(ScriptErrorKind::internal, engine_failure(cx, "could not define the host functions")));
  }
  if (timings) {
    timings->context_ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - context_start).count();
  }

  if (options.limit_memory) {
    if (auto failure = options.limit_memory()) return finish(error(ScriptErrorKind::internal, *failure));
  }

  // Step 4: the prelude, strict, as "prelude.js".
  auto prelude_start = SteadyClock::now();
  {
    JS::CompileOptions opts(cx);
    opts.setFileAndLine("prelude.js", 1).setForceStrictMode();
    JS::SourceText<mozilla::Utf8Unit> source;
    JS::RootedValue ignored(cx);
    if (!source.init(cx, zor_prelude_text, zor_prelude_text_size, JS::SourceOwnership::Borrowed) ||
        !JS::Evaluate(cx, opts, source, &ignored)) {
      if (auto stopped = stop_error(run)) return finish(*stopped);
      std::string detail = "no exception";
      JS::RootedValue thrown(cx);
      if (JS_GetPendingException(cx, &thrown)) {
        JS_ClearPendingException(cx);
        detail = debug_text(cx, thrown);
        if (thrown.isObject()) {
          JS::RootedObject obj(cx, &thrown.toObject());
          if (JS_ErrorFromException(cx, obj) != nullptr) {
            if (auto message = string_property(cx, obj, "message")) detail = *message;
          }
        }
      }
      return finish(error(ScriptErrorKind::internal, "prelude failed: evaluation threw: " + detail));
    }
  }
  if (timings) {
    timings->prelude_ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - prelude_start).count();
  }

  // Step 5: take __settle off the global.
  JS::RootedValue settle(cx);
  if (!JS_GetProperty(cx, global, "__settle", &settle) || !settle.isObject() ||
      !JS::IsCallable(&settle.toObject())) {
    return finish(error(ScriptErrorKind::internal, engine_failure(cx, "the prelude left no __settle function")));
  }
  bool deleted = false;
  {
    JS::ObjectOpResult result;
    deleted = JS_DeleteProperty(cx, global, "__settle", result) && result.ok();
  }
  if (!deleted) return finish(error(ScriptErrorKind::internal, engine_failure(cx, "could not delete __settle")));

  // Steps 6 and 7: the script as the body of an async function.
  std::string wrapped;
  wrapped.reserve(script.size() + 32);
  wrapped.append("(async () => {").append(script).append("\n})()");
  JS::RootedValue promise(cx);
  {
    JS::CompileOptions opts(cx);
    opts.setFileAndLine("script.js", 1);
    JS::SourceText<mozilla::Utf8Unit> source;
    if (!source.init(cx, wrapped.data(), wrapped.size(), JS::SourceOwnership::Borrowed) ||
        !JS::Evaluate(cx, opts, source, &promise)) {
      return finish(evaluation_error(cx, run, true));
    }
  }

  // Step 8: hand the promise to __settle.
  {
    JS::RootedValue ignored(cx);
    JS::RootedValueArray<1> argv(cx);
    argv[0].set(promise);
    if (!JS::Call(cx, JS::UndefinedHandleValue, settle, argv, &ignored)) {
      return finish(evaluation_error(cx, run, false));
    }
  }

  // Step 9: the job loop, one job at a time.
  for (;;) {
    JS::RootedObject job(cx, queue->take());
    if (!job) break;
    run.out_of_memory.store(false);
    JS::RootedValue ignored(cx);
    JS::RootedValue fn(cx, JS::ObjectValue(*job));
    if (JS::Call(cx, JS::UndefinedHandleValue, fn, JS::HandleValueArray::empty(), &ignored)) continue;
    if (auto stopped = stop_error(run)) {
      JS_ClearPendingException(cx);
      queue->clear();
      return finish(*stopped);
    }
    // A job that ran out of memory ends the run: the script's promise
    // would otherwise never settle and the run would read as stalled.
    bool oom = run.out_of_memory.load() || JS_IsThrowingOutOfMemory(cx);
    JS::RootedValue thrown(cx);
    if (JS_GetPendingException(cx, &thrown)) {
      JS_ClearPendingException(cx);
      if (thrown.isString()) {
        JS::RootedString str(cx, thrown.toString());
        oom = oom || contains_out_of_memory(utf8(cx, str));
      }
    }
    if (oom) {
      queue->clear();
      return finish(error(ScriptErrorKind::memory, memory_text(options.memory_limit)));
    }
  }

  // Step 10: the settle report.
  std::optional<std::string> report;
  {
    std::lock_guard lock(run.settle.mutex);
    report = std::move(run.settle.report);
  }
  if (!report) {
    if (auto stopped = stop_error(run)) return finish(*stopped);
    return finish(error(ScriptErrorKind::stalled, std::string(kStalledText)));
  }
  auto decoded = decode_settle_report(*report, options.memory_limit);
  if (auto* failure = std::get_if<ScriptError>(&decoded); failure && failure->kind != ScriptErrorKind::internal) {
    if (auto stopped = stop_error(run)) return finish(*stopped);
  }
  return finish(std::move(decoded));
}

}  // namespace zor::driver::core::script::engine
