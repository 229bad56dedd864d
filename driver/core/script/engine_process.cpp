#include "driver/core/script/engine_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "driver/core/script/engine/records.h"

namespace zor::driver::core::script {

namespace wire = zor::driver::core::script::engine::wire;

namespace {

std::optional<std::uint32_t> u32_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
  auto value = it->get<std::uint64_t>();
  if (value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::optional<std::string> string_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<ScriptErrorKind> kind_from_label(std::string_view label) {
  static constexpr ScriptErrorKind kKinds[] = {ScriptErrorKind::exception, ScriptErrorKind::syntax,
                                               ScriptErrorKind::timeout,   ScriptErrorKind::cancelled,
                                               ScriptErrorKind::memory,    ScriptErrorKind::stalled,
                                               ScriptErrorKind::internal};
  for (auto kind : kKinds) {
    if (script_error_kind_label(kind) == label) return kind;
  }
  return std::nullopt;
}

std::expected<HostRequest, std::string> decode_request(Json& record) {
  HostRequest request;
  auto id = record.find("id");
  auto op = string_member(record, "op");
  auto line = u32_member(record, "line");
  auto call = u32_member(record, "call");
  auto args = record.find("args");
  if (id == record.end() || !id->is_number_unsigned() || !op || !line || !call || args == record.end() ||
      !args->is_object()) {
    return std::unexpected("the script engine sent a malformed driver call");
  }
  request.id = id->get<std::uint64_t>();
  request.op = std::move(*op);
  request.args = std::move(*args);
  request.line = *line;
  request.call = *call;
  return request;
}

// The number of a run of decimal digits without a leading zero (the JSON
// form), at most `max`.
std::optional<std::uint64_t> plain_number(std::string_view digits, std::uint64_t max) {
  if (digits.empty() || digits.size() > 20 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || value > max) return std::nullopt;
  return value;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A driver call in the form the helper writes it,
// {"type":"request","id":N,"op":"...","args":{...},"line":N,"call":N},
// with an operation name of printable ASCII without escapes: read without
// parsing the whole record. Anything else (nullopt) is read by the full
// parse, which gives the same request for every line this one takes.
std::optional<HostRequest> plain_request(std::string_view line) {
  constexpr std::string_view kHead = R"({"type":"request","id":)";
  constexpr std::string_view kOp = R"(,"op":")";
  constexpr std::string_view kArgs = R"(,"args":)";
  constexpr std::string_view kLine = R"(,"line":)";
  constexpr std::string_view kCall = R"(,"call":)";
  if (!line.starts_with(kHead) || !line.ends_with('}')) return std::nullopt;
  std::size_t at = kHead.size();
  std::size_t begin = at;
  while (at < line.size() && is_digit(line[at])) ++at;
  auto id = plain_number(line.substr(begin, at - begin), UINT64_MAX);
  if (!id || line.substr(at, kOp.size()) != kOp) return std::nullopt;
  at += kOp.size();
  begin = at;
  while (at < line.size() && line[at] >= 0x20 && line[at] <= 0x7E && line[at] != '"' && line[at] != '\\') ++at;
  if (at >= line.size() || line[at] != '"') return std::nullopt;
  std::string_view op = line.substr(begin, at - begin);
  ++at;
  if (line.substr(at, kArgs.size()) != kArgs) return std::nullopt;
  const std::size_t args_begin = at + kArgs.size();
  // The end: ,"line":N,"call":N}
  std::size_t end = line.size() - 1;
  std::size_t digits_end = end;
  while (end > args_begin && is_digit(line[end - 1])) --end;
  auto call = plain_number(line.substr(end, digits_end - end), 0xFFFFFFFFu);
  if (!call || end < args_begin + kCall.size() || line.substr(end - kCall.size(), kCall.size()) != kCall) {
    return std::nullopt;
  }
  end -= kCall.size();
  digits_end = end;
  while (end > args_begin && is_digit(line[end - 1])) --end;
  auto call_line = plain_number(line.substr(end, digits_end - end), 0xFFFFFFFFu);
  if (!call_line || end < args_begin + kLine.size() || line.substr(end - kLine.size(), kLine.size()) != kLine) {
    return std::nullopt;
  }
  end -= kLine.size();
  std::string_view args = line.substr(args_begin, end - args_begin);
  // One level inside the record, whose whole nesting is bounded.
  if (!wire::json_text_is_object(args) || !wire::nesting_within(args, wire::kMaxDepth - 1)) return std::nullopt;
  HostRequest request;
  try {
    request.args = Json::parse(args);
  } catch (Json::exception const&) {
    return std::nullopt;
  }
  if (!request.args.is_object()) return std::nullopt;
  request.id = *id;
  request.op = std::string(op);
  request.line = static_cast<std::uint32_t>(*call_line);
  request.call = static_cast<std::uint32_t>(*call);
  return request;
}

}  // namespace

std::expected<ScriptOutcome, std::string> decode_outcome(const Json& record) {
  ScriptOutcome outcome;
  auto console = record.find("console");
  auto truncated = record.find("console_truncated");
  auto calls = u32_member(record, "driver_calls");
  if (console == record.end() || !console->is_array() || truncated == record.end() || !truncated->is_boolean() ||
      !calls) {
    return std::unexpected("the script engine sent a malformed outcome");
  }
  for (const auto& line : *console) {
    if (!line.is_string()) return std::unexpected("the script engine sent a malformed outcome");
    outcome.console.push_back(line.get<std::string>());
  }
  outcome.console_truncated = truncated->get<bool>();
  outcome.driver_calls = *calls;
  if (auto value = record.find("value"); value != record.end()) {
    outcome.result = *value;
  } else {
    auto error = record.find("error");
    if (error == record.end() || !error->is_object()) return std::unexpected("the script engine sent a malformed outcome");
    auto kind = kind_from_label(string_member(*error, "kind").value_or(""));
    auto message = string_member(*error, "message");
    if (!kind || !message) return std::unexpected("the script engine sent a malformed outcome");
    ScriptError e;
    e.kind = *kind;
    e.message = std::move(*message);
    e.op = string_member(*error, "op");
    e.code = string_member(*error, "code");
    e.line = u32_member(*error, "line");
    e.call = u32_member(*error, "call");
    outcome.result = std::move(e);
  }
  if (auto timings = record.find("timings"); timings != record.end() && timings->is_object()) {
    outcome.timings.init_ms = timings->value("init_ms", 0.0);
    outcome.timings.context_ms = timings->value("context_ms", 0.0);
    outcome.timings.prelude_ms = timings->value("prelude_ms", 0.0);
  }
  return outcome;
}

std::filesystem::path script_engine_beside_program() {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "zor-script-engine";
  return self.parent_path() / "zor-script-engine";
}

std::expected<std::unique_ptr<ScriptEngineProcess>, std::string> ScriptEngineProcess::spawn(
    const std::filesystem::path& helper, const Clock& clock) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return std::unexpected(std::string("socketpair: ") + std::strerror(errno));
  }
  platform::host::ChildSpec spec;
  spec.program = helper;
  spec.arguments = {std::to_string(::getpid())};
  spec.extra_fd = pair[1];
  auto child = platform::host::spawn_child(spec);
  ::close(pair[1]);
  if (!child) {
    ::close(pair[0]);
    return std::unexpected(child.error());
  }
  // A helper that stops reading cannot hold a reply's sender for ever.
  timeval send_bound{5, 0};
  ::setsockopt(pair[0], SOL_SOCKET, SO_SNDTIMEO, &send_bound, sizeof send_bound);
  return std::unique_ptr<ScriptEngineProcess>(new ScriptEngineProcess(std::move(*child), pair[0], clock));
}

ScriptEngineProcess::ScriptEngineProcess(platform::host::ChildProcess child, int socket, const Clock& clock)
    : clock_(clock), socket_(socket), child_(std::move(child)), chunk_(65536) {
  if (::pipe2(watch_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    watch_pipe_[0] = watch_pipe_[1] = -1;
  }
  watcher_ = std::thread([this] { watch_loop(); });
}

ScriptEngineProcess::~ScriptEngineProcess() {
  kill_and_reap();
  {
    std::lock_guard lock(watch_mutex_);
    watch_closing_ = true;
  }
  watch_changed_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  ::close(socket_);
  if (watch_pipe_[0] >= 0) ::close(watch_pipe_[0]);
  if (watch_pipe_[1] >= 0) ::close(watch_pipe_[1]);
}

void ScriptEngineProcess::watch_loop() {
  std::unique_lock lock(watch_mutex_);
  for (;;) {
    watch_changed_.wait(lock, [&] { return watch_armed_ || watch_closing_; });
    if (watch_closing_) return;
    const std::uint64_t generation = watch_generation_;
    const Clock::Steady deadline = watch_deadline_;
    const std::stop_token stop = watch_stop_;
    bool changed = clock_.wait_until(lock, watch_changed_, deadline, stop, [&] {
      return watch_closing_ || !watch_armed_ || watch_generation_ != generation;
    });
    if (changed) continue;
    watch_fired_ = generation;
    watch_armed_ = false;
    if (watch_pipe_[1] >= 0) (void)!::write(watch_pipe_[1], "x", 1);
  }
}

std::uint64_t ScriptEngineProcess::arm_watch(Clock::Steady deadline, std::stop_token stop) {
  std::uint64_t generation;
  {
    std::lock_guard lock(watch_mutex_);
    // The same wait as the last one (the execution waits for every request
    // with the wall time and the call's stop): the watch goes on as it is,
    // and one that fired fires again at once.
    if (watch_generation_ != 0 && watch_deadline_ == deadline && watch_stop_ == stop) {
      if (watch_armed_) return watch_generation_;
      if (watch_fired_ == watch_generation_) {
        if (watch_pipe_[1] >= 0) (void)!::write(watch_pipe_[1], "x", 1);
        return watch_generation_;
      }
    }
    generation = ++watch_generation_;
    watch_armed_ = true;
    watch_deadline_ = deadline;
    watch_stop_ = std::move(stop);
  }
  watch_changed_.notify_all();
  return generation;
}

void ScriptEngineProcess::disarm_watch() {
  {
    std::lock_guard lock(watch_mutex_);
    if (!watch_armed_) return;
    watch_armed_ = false;
  }
  watch_changed_.notify_all();
}

pid_t ScriptEngineProcess::pid() const {
  return child_.pid();
}

bool ScriptEngineProcess::send_line(const std::string& line) {
  std::lock_guard lock(send_mutex_);
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::send(socket_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool ScriptEngineProcess::start(const EngineStart& start) {
  Json options = Json::object();
  options["time_left_ms"] = std::max<std::int64_t>(0, start.time_left.count());
  options["max_calls"] = start.max_calls;
  options["memory_limit"] = start.memory_limit;
  options["stack_limit"] = start.stack_limit;
  if (start.ignore_stops) options["ignore_stops"] = true;
  Json record = Json::object();
  record["type"] = "start";
  record["script"] = start.script;
  record["options"] = std::move(options);
  std::string line = wire::to_line(record);
  if (line.size() > wire::kMaxStartLine) return false;
  return send_line(line);
}

bool ScriptEngineProcess::reply(std::uint64_t id, const HostReply& reply) {
  std::string line;
  if (const auto* value = std::get_if<Json>(&reply)) {
    // The record's text as the writer below would give it, without a copy
    // of the result: {"type":"reply","id":N,"reply":{"ok":true,"result":...}}.
    line = R"({"type":"reply","id":)" + std::to_string(id) + R"(,"reply":{"ok":true,"result":)";
    line += value->dump(-1, ' ', false, Json::error_handler_t::replace);
    line += "}}\n";
  } else {
    const auto& error = std::get<HostOperationError>(reply);
    Json body = Json::object();
    body["ok"] = false;
    body["message"] = error.message;
    body["code"] = error.code;
    Json record = Json::object();
    record["type"] = "reply";
    record["id"] = id;
    record["reply"] = std::move(body);
    line = wire::to_line(record);
  }
  if (line.size() > wire::kMaxReplyLine) {
    // Too large to cross: the script gets a failed call instead.
    Json refusal = Json::object();
    refusal["type"] = "reply";
    refusal["id"] = id;
    refusal["reply"] = {{"ok", false},
                        {"message", "the driver call's reply is larger than 8 MiB"},
                        {"code", "too_large"}};
    line = wire::to_line(refusal);
  }
  return send_line(line);
}

bool ScriptEngineProcess::cancel(CancelReason reason) {
  Json record = Json::object();
  record["type"] = "cancel";
  record["reason"] = reason == CancelReason::deadline ? "deadline" : "cancel";
  return send_line(wire::to_line(record));
}

void ScriptEngineProcess::end_stream() {
  std::lock_guard lock(send_mutex_);
  ::shutdown(socket_, SHUT_WR);
}

void ScriptEngineProcess::kill() {
  std::lock_guard lock(child_mutex_);
  child_.kill_group();
}

std::string ScriptEngineProcess::kill_and_reap() {
  std::lock_guard lock(child_mutex_);
  if (child_.running()) how_ended_ = child_.kill_and_reap();
  return how_ended_.value_or("ended");
}

std::optional<std::string> ScriptEngineProcess::wait_for_exit(std::chrono::milliseconds bound) {
  std::lock_guard lock(child_mutex_);
  if (child_.running()) {
    auto how = child_.wait_for(bound);
    if (how) how_ended_ = how;
    return how;
  }
  return how_ended_;
}

void ScriptEngineProcess::push(EngineRecord record) {
  if (finished_) return;
  bool last = !std::holds_alternative<HostRequest>(record);
  records_.push_back(std::move(record));
  finished_ = last;
}

EngineRecord ScriptEngineProcess::next(Clock::Steady deadline, std::stop_token stop) {
  auto take = [&]() -> std::optional<EngineRecord> {
    if (records_.empty()) return std::nullopt;
    EngineRecord record = std::move(records_.front());
    records_.pop_front();
    return record;
  };
  if (auto record = take()) return std::move(*record);
  const std::uint64_t generation = arm_watch(deadline, stop);
  // A helper that calls again soon after a reply (a script's loop of
  // driver calls) is met by a short spin of polls that do not block (see
  // SpinGate), of both descriptors, handled as a blocking poll's answer.
  // Real time bounds it; the wait itself is the watch's, on the clock.
  using Real = std::chrono::steady_clock;
  const bool spin = spin_gate_.spin_now();
  const auto spin_until = spin ? Real::now() + zor::driver::core::script::engine::SpinGate::kSpin : Real::time_point{};
  for (;;) {
    pollfd fds[2] = {{socket_, POLLIN, 0}, {watch_pipe_[0], POLLIN, 0}};
    const bool reading = !stream_done_;
    const bool spinning = Real::now() < spin_until;
    const int timeout = spinning ? 0 : -1;
    int r = reading ? ::poll(fds, watch_pipe_[0] >= 0 ? 2 : 1, timeout) : ::poll(fds + 1, 1, timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (r == 0) continue;
    if (reading && fds[0].revents != 0) {
      read_available();
      // The watch stays armed: the next wait is most often the same one.
      if (auto record = take()) {
        // A spin that was held off the processor and found the record
        // long after its end did not catch it.
        if (spin) spin_gate_.spun(spinning && Real::now() <= spin_until + zor::driver::core::script::engine::SpinGate::kSpin);
        return std::move(*record);
      }
      continue;
    }
    if (fds[1].revents != 0) {
      char drained[16];
      while (::read(watch_pipe_[0], drained, sizeof drained) > 0) {
      }
      std::lock_guard lock(watch_mutex_);
      if (watch_fired_ == generation) break;
    }
  }
  if (spin) spin_gate_.spun(false);
  disarm_watch();
  if (stop.stop_requested()) return WaitStopped{};
  return WaitTimedOut{};
}

bool ScriptEngineProcess::take_lines() {
  auto misbehaved = [&](std::string message) {
    kill();
    push(EngineMisbehaved{std::move(message)});
    return false;
  };
  std::size_t nl;
  std::size_t at = 0;
  // Bytes before `scanned_` hold no line feed: a long line is scanned once.
  std::size_t from = scanned_;
  while ((nl = pending_.find('\n', from)) != std::string::npos) {
    from = nl + 1;
    std::string_view line(pending_.data() + at, nl - at);
    const std::size_t length = nl - at;
    at = nl + 1;
    if (auto request = plain_request(line)) {
      if (length > wire::kMaxRequestLine) return misbehaved("the script engine sent a driver call larger than 8 MiB");
      push(std::move(*request));
      continue;
    }
    wire::Parsed parsed = wire::parse_bounded(line);
    if (!parsed.value || !parsed.value->is_object()) return misbehaved("the script engine sent a malformed record");
    Json& record = *parsed.value;
    auto type = string_member(record, "type").value_or("");
    if (type == "request") {
      if (length > wire::kMaxRequestLine) return misbehaved("the script engine sent a driver call larger than 8 MiB");
      auto request = decode_request(record);
      if (!request) return misbehaved(request.error());
      push(std::move(*request));
    } else if (type == "outcome") {
      auto outcome = decode_outcome(record);
      if (!outcome) return misbehaved(outcome.error());
      push(std::move(*outcome));
      return false;
    } else {
      return misbehaved("the script engine sent a record of an unknown type");
    }
  }
  pending_.erase(0, at);
  scanned_ = pending_.size();
  if (pending_.size() > wire::kMaxOutcomeLine) return misbehaved("the script engine sent a record larger than 48 MiB");
  return true;
}

bool ScriptEngineProcess::read_available() {
  if (stream_done_) return false;
  ssize_t n = ::read(socket_, chunk_.data(), chunk_.size());
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n > 0) {
    pending_.append(chunk_.data(), static_cast<std::size_t>(n));
    if (take_lines()) return true;
    stream_done_ = true;
    return false;
  }
  // The stream ended without an outcome: say how the helper ended.
  stream_done_ = true;
  std::optional<std::string> how;
  {
    std::lock_guard lock(child_mutex_);
    if (child_.running()) {
      how = child_.wait_for(std::chrono::seconds(2));
      if (!how) how = child_.kill_and_reap();
      how_ended_ = how;
    } else {
      how = how_ended_;
    }
  }
  push(EngineEnded{how.value_or("killed")});
  return false;
}

}  // namespace zor::driver::core::script
