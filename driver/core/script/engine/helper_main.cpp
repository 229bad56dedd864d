// zor-script-engine: runs one run_script script and ends.
//
// The driver starts it with the socket of a socket pair on descriptor 3,
// nothing else inherited, an empty environment and a process group of its
// own; argv[1] is the parent's process id. The first line from the parent is
// the start record; then the engine thread runs the script while a reader
// thread takes replies, cancel records and the end of the stream off the
// socket. The last line the helper writes is the outcome.
//
// The memory limit is the process's own (RLIMIT_DATA): the engine keeps
// strings and buffers outside its collected heap, and a fatal
// out-of-memory in the engine ends only this process.

#include <pthread.h>
#include <fcntl.h>
#include <sys/poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include "driver/core/script/engine/engine.h"
#include "driver/core/script/engine/records.h"
#include "driver/core/script/engine/spin_gate.h"

namespace {

namespace engine = zor::driver::core::script::engine;
using namespace engine;
using engine::SteadyClock;
using Json = nlohmann::ordered_json;
using namespace std::string_view_literals;

constexpr int kFd = wire::kHelperSocketFd;

bool write_all(std::string const& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::send(kFd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads the first line (the start record) before any thread runs.
std::optional<std::string> read_start_line(std::string& rest) {
  std::string buffer;
  char chunk[16384];
  for (;;) {
    auto nl = buffer.find('\n');
    if (nl != std::string::npos) {
      rest = buffer.substr(nl + 1);
      buffer.resize(nl);
      return buffer;
    }
    if (buffer.size() > wire::kMaxStartLine) return std::nullopt;
    ssize_t n = ::read(kFd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// The private writable memory the process maps now (VmData), in bytes.
std::optional<std::size_t> data_in_use() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmData:", 0) != 0) continue;
    std::size_t kib = 0;
    auto begin = line.data() + 7;
    while (*begin == ' ' || *begin == '\t') ++begin;
    auto [ptr, ec] = std::from_chars(begin, line.data() + line.size(), kib);
    if (ec != std::errc()) return std::nullopt;
    return kib * 1024;
  }
  return std::nullopt;
}

// The reply slot and the stream's state, shared by the engine thread and
// the reader thread.
class Bridge final : public engine::HostChannel {
 public:
  Bridge(engine::StopState& stop, engine::EngineOptions const& options) : stop_(stop), options_(options) {}

  // The engine thread reads the reply itself: while it waits, the reader
  // thread leaves the socket to it, so a reply reaches the script without a
  // hand-over between threads.
  engine::HostAnswer send_and_wait(engine::HostCall const& call, SteadyClock::time_point reply_deadline) override {
    std::uint64_t id = 0;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return engine::ChannelClosed{};
      id = ++next_id_;
      waiting_id_ = id;
      answer_.reset();
    }
    // The record written as its fields come, in the order the parent's
    // reader expects: the arguments are a checked JSON text already.
    std::string line;
    try {
      line.reserve(call.op.size() + call.args.size() + 96);
      line.append(R"({"type":"request","id":)").append(std::to_string(id)).append(R"(,"op":)");
      line.append(Json(call.op).dump(-1, ' ', false, Json::error_handler_t::replace));
      line.append(R"(,"args":)").append(call.args);
      line.append(R"(,"line":)").append(std::to_string(call.line));
      line.append(R"(,"call":)").append(std::to_string(call.call)).append("}\n");
    } catch (std::bad_alloc const&) {
      return finish_wait(engine::RequestTooLarge{});
    }
    if (line.size() > wire::kMaxRequestLine) return finish_wait(engine::RequestTooLarge{});
    {
      // Under the stream's lock as well: the reader thread, which checks
      // the flag under it, has finished any read it began before, so the
      // reply cannot be taken off the socket by it while this thread waits
      // in poll (which would wait for it in vain).
      std::lock_guard io(io_mutex_);
      std::lock_guard lock(mutex_);
      engine_reading_ = true;
    }
    if (!write_all(line)) {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    bool timed_out = false;
    // A reply that comes at once (most driver calls answer in a few
    // microseconds) is taken by a short spin of receives that do not block
    // (see SpinGate); every check below runs on each turn of it as well.
    bool const spin = spin_gate_.spin_now();
    auto const spin_until = spin ? SteadyClock::now() + SpinGate::kSpin : SteadyClock::time_point{};
    bool read_spinning = false;  // the last bytes came from the spin
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (answer_ || closed_ || (parent_cancelled_ && !options_.ignore_stops)) break;
      }
      auto now = SteadyClock::now();
      if (now >= reply_deadline) {
        timed_out = true;
        break;
      }
      auto until = reply_deadline;
      {
        std::lock_guard io(io_mutex_);
        if (!deadline_seen_) {
          if (now >= options_.deadline) {
            deadline_reached();
            continue;
          }
          until = std::min(until, options_.deadline);
        }
      }
      read_spinning = now < spin_until;
      if (read_spinning) {
        ssize_t n = ::recv(kFd, engine_chunk_, sizeof engine_chunk_, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        std::lock_guard io(io_mutex_);
        if (n <= 0 || !take_bytes(engine_chunk_, static_cast<std::size_t>(n))) stream_ended();
        continue;
      }
      if (until - now > kReceiveBound + kReceiveMargin && bounded_receive()) {
        // Far from any deadline: one blocking receive, bounded by the
        // socket's receive timeout, instead of a poll and a receive. Only
        // this thread reads while it waits (the reader thread sees
        // `engine_reading_`), so the bytes are taken under the stream's
        // lock after the receive.
        ssize_t n = ::recv(kFd, engine_chunk_, sizeof engine_chunk_, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        std::lock_guard io(io_mutex_);
        if (n <= 0 || !take_bytes(engine_chunk_, static_cast<std::size_t>(n))) stream_ended();
        continue;
      }
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
      pollfd pfd{kFd, POLLIN, 0};
      int r = ::poll(&pfd, 1, static_cast<int>(std::clamp<long long>(left, 0, 1 << 30)));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) continue;
      std::lock_guard io(io_mutex_);
      if (!read_once()) stream_ended();
    }
    std::optional<engine::HostAnswer> answer;
    {
      std::lock_guard lock(mutex_);
      waiting_id_ = 0;
      answer = std::move(answer_);
      answer_.reset();
    }
    // A spin that was held off the processor and found the reply long
    // after its end did not catch it.
    if (spin) spin_gate_.spun(answer && read_spinning && SteadyClock::now() <= spin_until + SpinGate::kSpin);
    if (answer) return finish_wait(std::move(*answer));
    if (timed_out) return finish_wait(engine::ReplyTimedOut{});
    return finish_wait(engine::ChannelClosed{});
  }

  // The reader thread: replies, cancel records, the end of the stream and
  // the helper's own view of the deadline, while the engine thread is not
  // waiting for a reply. It takes the socket back only when the engine
  // thread has left it for `kQuiet`: a script that calls again sooner (the
  // common case) never wakes the reader. While the engine thread reads,
  // the reader looks every `kWhileEngineReads`; a cancel record that comes
  // while the script computes is seen at most that much later.
  void read_loop(std::string pending) {
    {
      std::lock_guard io(io_mutex_);
      pending_ = std::move(pending);
      take_lines();
    }
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        for (;;) {
          if (closed_) break;
          auto now = SteadyClock::now();
          if (!engine_reading_ && now >= engine_left_ + kQuiet) break;
          changed_.wait_until(lock, engine_reading_ ? now + kWhileEngineReads : engine_left_ + kQuiet);
        }
      }
      int timeout = -1;
      {
        std::lock_guard io(io_mutex_);
        if (ended_) return;
        if (!deadline_seen_) {
          auto left = std::chrono::ceil<std::chrono::milliseconds>(options_.deadline - SteadyClock::now()).count();
          timeout = static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
        }
      }
      pollfd pfd{kFd, POLLIN, 0};
      int r = ::poll(&pfd, 1, timeout);
      if (r < 0 && errno == EINTR) continue;
      auto engine_reads = [&] {
        std::lock_guard lock(mutex_);
        return engine_reading_;
      };
      // Checked before the stream's lock too, so that the engine thread,
      // woken by the same reply, does not wait for this thread.
      if (engine_reads()) continue;
      std::lock_guard io(io_mutex_);
      if (engine_reads()) continue;  // the engine thread reads now
      if (r == 0) {
        if (!deadline_seen_) deadline_reached();
        continue;
      }
      if (!read_once()) {
        stream_ended();
        return;
      }
    }
  }

 private:
  // The reader thread is not woken: it takes the socket back by itself
  // once the engine thread has stayed away for `kQuiet`.
  engine::HostAnswer finish_wait(engine::HostAnswer answer) {
    std::lock_guard lock(mutex_);
    engine_reading_ = false;
    engine_left_ = SteadyClock::now();
    waiting_id_ = 0;
    return answer;
  }

  // Under `io_mutex_`: the helper's own deadline has passed.
  void deadline_reached() {
    deadline_seen_ = true;
    if (!options_.ignore_stops) {
      stop_.request(engine::StopReason::deadline);
      stop_.interrupt();
    }
  }

  // Under `io_mutex_`: reads what is there and handles its complete lines;
  // false at the end of the stream.
  bool read_once() {
    if (ended_) return false;
    ssize_t n = ::recv(kFd, chunk_, sizeof chunk_, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    return take_bytes(chunk_, static_cast<std::size_t>(n));
  }

  // Under `io_mutex_`: handles `n` bytes read; false at the end of the
  // stream.
  bool take_bytes(char const* bytes, std::size_t n) {
    if (ended_) return false;
    try {
      pending_.append(bytes, n);
    } catch (std::bad_alloc const&) {
      discarding_ = true;
      pending_.clear();
    }
    take_lines();
    return true;
  }

  // The engine thread's receives block for at most kReceiveBound (the
  // socket's receive timeout, set once; the reader thread never blocks in
  // a receive). False when the timeout could not be set.
  bool bounded_receive() {
    if (!receive_bound_set_) {
      timeval bound{0, static_cast<suseconds_t>(std::chrono::microseconds(kReceiveBound).count())};
      receive_bound_ok_ = ::setsockopt(kFd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound) == 0;
      receive_bound_set_ = true;
    }
    return receive_bound_ok_;
  }

  // Under `io_mutex_`.
  void take_lines() {
    std::size_t nl;
    std::size_t at = 0;
    while ((nl = pending_.find('\n', at)) != std::string::npos) {
      std::string_view line(pending_.data() + at, nl - at);
      at = nl + 1;
      if (discarding_) {
        discarding_ = false;
        deliver_too_large();
      } else {
        handle_line(line);
      }
    }
    pending_.erase(0, at);
    if (pending_.size() > wire::kMaxReplyLine) {
      discarding_ = true;
      pending_.clear();
    }
  }

  // Under `io_mutex_`: the parent is gone: every later call fails and the
  // script stops.
  void stream_ended() {
    if (ended_) return;
    ended_ = true;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
    if (!options_.ignore_stops) {
      stop_.request(engine::StopReason::cancel);
      stop_.interrupt();
    }
  }

  void deliver(std::uint64_t id, engine::HostAnswer answer) {
    {
      std::lock_guard lock(mutex_);
      if (id != waiting_id_ || id == 0) return;  // a late reply to a call that gave up
      answer_ = std::move(answer);
    }
    // Only the engine thread waits for an answer, and it reads the socket
    // itself: whoever delivers has read it there or will be seen by it.
  }

  void deliver_too_large() {
    std::uint64_t id;
    {
      std::lock_guard lock(mutex_);
      id = waiting_id_;
    }
    deliver(id, engine::ReplyTooLarge{});
  }

  // A success reply as the parent writes it: this prefix, the id, the
  // middle, the result's JSON text and "}}". Its "reply" member is then
  // the script's reply text as it is, once the result is checked.
  static constexpr std::string_view kReplyHead = R"({"type":"reply","id":)";
  static constexpr std::string_view kReplyMiddle = R"(,"reply":{"ok":true,"result":)";

  // Handled when `line` is a success reply in the parent's own form, with a
  // well-formed result; false for anything else (read in full below).
  bool handle_success_reply(std::string_view line) {
    if (!line.starts_with(kReplyHead) || !line.ends_with("}}")) return false;
    std::size_t at = kReplyHead.size();
    std::size_t digits = 0;
    while (at + digits < line.size() && line[at + digits] >= '0' && line[at + digits] <= '9') ++digits;
    std::uint64_t id = 0;
    auto [end, ec] = std::from_chars(line.data() + at, line.data() + at + digits, id);
    if (digits == 0 || ec != std::errc() || (digits > 1 && line[at] == '0')) return false;
    at += digits;
    if (line.substr(at, kReplyMiddle.size()) != kReplyMiddle) return false;
    std::size_t reply_at = at + kReplyMiddle.size() - R"({"ok":true,"result":)"sv.size();
    std::size_t result_at = at + kReplyMiddle.size();
    if (result_at + 2 > line.size()) return false;
    std::string_view result = line.substr(result_at, line.size() - 2 - result_at);
    // Two levels inside the record, whose whole nesting is bounded.
    if (!wire::json_text_within(result, wire::kMaxDepth - 2)) return false;
    deliver(id, engine::HostSuccess{std::string(line.substr(reply_at, line.size() - 1 - reply_at))});
    return true;
  }

  void handle_line(std::string_view line) {
    try {
      if (handle_success_reply(line)) return;
      wire::Parsed parsed = wire::parse_bounded(line);
      if (!parsed.value || !parsed.value->is_object()) return;
      Json& record = *parsed.value;
      std::string type = record.value("type", "");
      if (type == "reply") {
        std::uint64_t id = record.value("id", std::uint64_t{0});
        Json& reply = record["reply"];
        if (reply.is_object() && reply.value("ok", false) == true) {
          Json ok = Json::object();
          ok["ok"] = true;
          ok["result"] = reply.contains("result") ? std::move(reply["result"]) : Json(nullptr);
          deliver(id, engine::HostSuccess{ok.dump(-1, ' ', false, Json::error_handler_t::replace)});
        } else {
          engine::HostFailure failure;
          failure.message = reply.is_object() && reply.contains("message") && reply["message"].is_string()
                                ? reply["message"].get<std::string>()
                                : std::string("the driver call failed");
          if (reply.is_object() && reply.contains("code") && reply["code"].is_string()) {
            failure.code = reply["code"].get<std::string>();
          }
          deliver(id, std::move(failure));
        }
      } else if (type == "cancel") {
        if (options_.ignore_stops) return;
        auto reason = record.value("reason", "cancel") == "deadline" ? engine::StopReason::deadline
                                                                     : engine::StopReason::cancel;
        stop_.request(reason);
        stop_.interrupt();
        std::lock_guard lock(mutex_);
        parent_cancelled_ = true;
      }
    } catch (std::bad_alloc const&) {
      deliver_too_large();
    }
  }

  engine::StopState& stop_;
  engine::EngineOptions const& options_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<engine::HostAnswer> answer_;
  std::uint64_t next_id_ = 0;
  std::uint64_t waiting_id_ = 0;
  bool closed_ = false;
  bool parent_cancelled_ = false;
  bool engine_reading_ = false;  // the engine thread waits for a reply and reads
  SteadyClock::time_point engine_left_{};  // when it last stopped reading
  static constexpr std::chrono::milliseconds kQuiet{2};
  SpinGate spin_gate_;  // the engine thread's own
  // A blocking receive is used only while the nearest deadline is further
  // than its bound and a margin (the kernel rounds the timeout up to its
  // clock tick); closer to it the wait polls to the millisecond.
  static constexpr std::chrono::milliseconds kReceiveBound{100};
  static constexpr std::chrono::milliseconds kReceiveMargin{20};
  bool receive_bound_set_ = false;  // the engine thread's own
  bool receive_bound_ok_ = false;
  char engine_chunk_[65536];
  static constexpr std::chrono::milliseconds kWhileEngineReads{10};
  // What has been read and not yet handled, and the stream's state: only
  // under `io_mutex_`, by whichever thread reads.
  std::mutex io_mutex_;
  std::string pending_;
  bool discarding_ = false;
  bool deadline_seen_ = false;
  bool ended_ = false;
  char chunk_[65536];
};

Json outcome_record(engine::ScriptOutcome const& outcome, engine::EngineTimings const& timings) {
  Json record = Json::object();
  record["type"] = "outcome";
  record["console"] = outcome.console;
  record["console_truncated"] = outcome.console_truncated;
  record["driver_calls"] = outcome.driver_calls;
  if (auto* value = std::get_if<Json>(&outcome.result)) {
    record["value"] = *value;
  } else {
    auto const& e = std::get<engine::ScriptError>(outcome.result);
    Json error = Json::object();
    error["kind"] = wire::script_error_kind_label(e.kind);
    error["message"] = e.message;
    error["op"] = e.op ? Json(*e.op) : Json(nullptr);
    error["code"] = e.code ? Json(*e.code) : Json(nullptr);
    error["line"] = e.line ? Json(*e.line) : Json(nullptr);
    error["call"] = e.call ? Json(*e.call) : Json(nullptr);
    record["error"] = std::move(error);
  }
  record["timings"] = {{"init_ms", timings.init_ms}, {"context_ms", timings.context_ms},
                       {"prelude_ms", timings.prelude_ms}};
  return record;
}

std::string internal_outcome_line(std::string const& message, std::uint32_t driver_calls = 0) {
  engine::ScriptOutcome outcome;
  engine::ScriptError e;
  e.kind = engine::ScriptErrorKind::internal;
  e.message = message;
  outcome.result = e;
  outcome.driver_calls = driver_calls;
  return wire::to_line(outcome_record(outcome, {}));
}

// The engine ends the process on an allocation it cannot fail softly. When
// that happens at the memory limit, the parent still gets an outcome: the
// run ran out of memory (its console is lost with the process).
std::atomic<std::size_t> g_data_limit{0};
std::atomic<std::uint32_t> const* g_driver_calls = nullptr;

std::size_t data_in_use_signal_safe() {
  int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[4096];
  ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (n <= 0) return 0;
  buffer[n] = 0;
  char const* at = std::strstr(buffer, "VmData:");
  if (at == nullptr) return 0;
  at += 7;
  while (*at == ' ' || *at == '\t') ++at;
  std::size_t kib = 0;
  while (*at >= '0' && *at <= '9') kib = kib * 10 + static_cast<std::size_t>(*at++ - '0');
  return kib * 1024;
}

void fatal_signal(int signal) {
  std::size_t limit = g_data_limit.load();
  if (limit != 0 && data_in_use_signal_safe() + (std::size_t{4} << 20) >= limit) {
    static char const kHead[] =
        "{\"type\":\"outcome\",\"console\":[],\"console_truncated\":false,\"driver_calls\":";
    static char const kTail[] =
        ",\"error\":{\"kind\":\"memory\",\"message\":\"the script ran out of memory (limit 32 MiB)\","
        "\"op\":null,\"code\":null,\"line\":null,\"call\":null}}\n";
    char number[16];
    std::uint32_t calls = 0;
    if (g_driver_calls != nullptr) calls = g_driver_calls->load();
    int len = 0;
    char digits[16];
    do {
      digits[len++] = static_cast<char>('0' + calls % 10);
      calls /= 10;
    } while (calls != 0);
    for (int i = 0; i < len; ++i) number[i] = digits[len - 1 - i];
    (void)!::write(kFd, kHead, sizeof kHead - 1);
    (void)!::write(kFd, number, static_cast<std::size_t>(len));
    (void)!::write(kFd, kTail, sizeof kTail - 1);
    ::_exit(0);
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void install_fatal_signal_handlers() {
  static char alternate_stack[65536];
  stack_t ss{};
  ss.ss_sp = alternate_stack;
  ss.ss_size = sizeof alternate_stack;
  ::sigaltstack(&ss, nullptr);
  struct sigaction action {};
  action.sa_handler = fatal_signal;
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGABRT, SIGTRAP}) ::sigaction(signal, &action, nullptr);
}

struct Run {
  std::string script;
  engine::EngineOptions options;
  engine::StopState stop;
  Bridge* bridge = nullptr;
  std::string line;  // the outcome, written by main
};

void* engine_thread(void* arg) {
  auto* run = static_cast<Run*>(arg);
  rlimit previous{};
  ::getrlimit(RLIMIT_DATA, &previous);
  // The limit counts what the process maps from the moment the engine is
  // set up: the threads and their stacks, the engine's own heap and its
  // built-in code are in the measure; the script may add memory_limit.
  run->options.limit_memory = [run, previous]() -> std::optional<std::string> {
    auto in_use = data_in_use();
    if (!in_use) return "could not measure the engine's memory use";
    rlimit limited = previous;
    limited.rlim_cur = static_cast<rlim_t>(*in_use + run->options.memory_limit);
    if (previous.rlim_max != RLIM_INFINITY && limited.rlim_cur > previous.rlim_max) limited.rlim_cur = previous.rlim_max;
    if (::setrlimit(RLIMIT_DATA, &limited) != 0) {
      return std::string("could not limit the engine's memory: ") + std::strerror(errno);
    }
    g_data_limit.store(static_cast<std::size_t>(limited.rlim_cur));
    return std::nullopt;
  };
  engine::EngineTimings timings;
  engine::ScriptOutcome outcome = engine::run_script_engine(run->script, run->options, run->stop, *run->bridge, &timings);
  // Writing the outcome may need more than the script left.
  g_data_limit.store(0);
  ::setrlimit(RLIMIT_DATA, &previous);
  try {
    run->line = wire::to_line(outcome_record(outcome, timings));
    if (run->line.size() > wire::kMaxOutcomeLine) {
      run->line = internal_outcome_line("the script's outcome is larger than 48 MiB", outcome.driver_calls);
    }
  } catch (std::bad_alloc const&) {
    run->line = internal_outcome_line("the script's outcome could not be written", outcome.driver_calls);
  }
  return nullptr;
}

bool start_thread(pthread_t* thread, std::size_t stack, void* (*fn)(void*), void* arg, char const* name) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, stack);
  bool ok = pthread_create(thread, &attr, fn, arg) == 0;
  pthread_attr_destroy(&attr);
  if (ok) pthread_setname_np(*thread, name);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // Never outlive the driver, never gain privileges, never dump core.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (argc >= 2) {
    long parent = std::strtol(argv[1], nullptr, 10);
    if (parent > 0 && ::getppid() != parent) return 3;  // the parent is already gone
  }
  ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  std::signal(SIGPIPE, SIG_IGN);
  install_fatal_signal_handlers();

  std::string rest;
  auto start_line = read_start_line(rest);
  if (!start_line) return 4;
  Run run;
  {
    wire::Parsed parsed = wire::parse_bounded(*start_line);
    if (!parsed.value || !parsed.value->is_object() || parsed.value->value("type", "") != "start" ||
        !(*parsed.value)["script"].is_string() || !(*parsed.value)["options"].is_object()) {
      write_all(internal_outcome_line("the start record is malformed"));
      return 0;
    }
    Json& start = *parsed.value;
    Json& options = start["options"];
    run.script = start["script"].get<std::string>();
    auto time_left = std::chrono::milliseconds(options.value("time_left_ms", std::int64_t{0}));
    run.options.deadline = SteadyClock::now() + time_left;
    run.options.max_calls = options.value("max_calls", std::uint32_t{100});
    run.options.memory_limit = options.value("memory_limit", run.options.memory_limit);
    run.options.stack_limit = options.value("stack_limit", run.options.stack_limit);
    run.options.ignore_stops = options.value("ignore_stops", false);
  }
  Bridge bridge(run.stop, run.options);
  run.bridge = &bridge;

  struct ReaderArgs {
    Bridge* bridge;
    std::string rest;
  } reader_args{&bridge, std::move(rest)};
  pthread_t reader;
  auto reader_fn = [](void* arg) -> void* {
    auto* a = static_cast<ReaderArgs*>(arg);
    a->bridge->read_loop(std::move(a->rest));
    return nullptr;
  };
  if (!start_thread(&reader, std::size_t{1} << 20, reader_fn, &reader_args, "zor-run-reader")) {
    write_all(internal_outcome_line("could not start the reader thread"));
    return 0;
  }
  pthread_t engine_tid;
  if (!start_thread(&engine_tid, std::size_t{16} << 20, engine_thread, &run, "zor-run-script")) {
    write_all(internal_outcome_line("could not start the engine thread"));
    return 0;
  }
  pthread_join(engine_tid, nullptr);
  write_all(run.line);
  ::shutdown(kFd, SHUT_WR);
  // The engine is never shut down: the process ends with the run.
  std::fflush(nullptr);
  ::_exit(0);
}
