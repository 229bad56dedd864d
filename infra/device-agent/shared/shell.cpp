#include "infra/device-agent/shared/shell.h"

#include <unistd.h>
#include <unicode/utf8.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "common/base64.h"
#include "common/utf8.h"
#include "infra/device-agent/shared/py.h"
#include "infra/device-agent/shared/py_args.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace zor::infra::device_agent::shared {

namespace {

using zor::platform::ProcessCreation;
using zor::platform::ProcessHandle;
using zor::platform::StartedProcess;
using zor::platform::WaitAnswer;

constexpr double kDefaultTimeoutSeconds = 120;
constexpr double kLongestTimeoutSeconds = 900;
constexpr std::size_t kOutputCharLimit = 30'000;
constexpr auto kFirstPause = std::chrono::microseconds{500};
constexpr auto kLongestPause = std::chrono::milliseconds{50};
// The longest single wait on a program that is left to run (the launched
// programs' waiter, the program after its tree was killed): waits repeat.
constexpr auto kWaitSlice = std::chrono::hours{1};
constexpr int kLogNameTries = 1000;

AgentError desktop_error(zor::platform::Platform& desktop, std::uint32_t code,
                         std::optional<std::string_view> path = std::nullopt) {
  const auto text = zor::platform::system_message_text(desktop.errors(), code);
  return py_error_from_io(IoError{WindowsIoError{code, text.value_or("Unknown error")}}, path);
}

AgentError host_error(const std::error_code& error, std::optional<std::string_view> path = std::nullopt) {
  return py_error_from_io(IoError{HostIoError{error.value()}}, path);
}

void close_process_handles(zor::platform::Processes& processes, const StartedProcess& process) {
  if (process.thread) (void)processes.close_handle(process.thread);
  if (process.process) (void)processes.close_handle(process.process);
}

// Waits until the program has ended (or the desktop cannot say).
void wait_until_ended(zor::platform::Processes& processes, ProcessHandle process) {
  while (true) {
    const auto answer =
        processes.wait_for_process(process, std::chrono::duration_cast<std::chrono::milliseconds>(kWaitSlice));
    if (!answer || *answer == WaitAnswer::signaled) return;
  }
}

// The exit code after the program ended, or the desktop's error.
std::expected<std::uint32_t, AgentError> exit_code_of(zor::platform::Platform& desktop, ProcessHandle process) {
  const auto code = desktop.processes().process_exit_code(process);
  if (!code) return std::unexpected(desktop_error(desktop, code.error().code));
  return *code;
}

std::string seconds_text(double seconds) { return py_str_of_value(Json(seconds_rounded(seconds))); }

double elapsed_seconds(const Clock& clock, Clock::Steady since) {
  return std::chrono::duration<double>(clock.now() - since).count();
}

// A descriptor closed when the holder goes.
class OwnedDescriptor {
 public:
  explicit OwnedDescriptor(int descriptor) : descriptor_(descriptor) {}
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
  ~OwnedDescriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  int get() const { return descriptor_; }
  int release() { return std::exchange(descriptor_, -1); }

 private:
  int descriptor_;
};

std::u16string utf16_of(std::string_view text) { return zor::platform::utf8_to_utf16(text); }

// A working folder as the desktop names it: the volume's own path of a host
// folder one of its folders stands on (the agent's home is the desktop
// user's profile), else as given.
std::string desktop_folder_text(zor::platform::Platform& desktop, std::string_view folder) {
  if (auto volume = desktop.files().volume_path_of_host(folder)) return zor::platform::utf16_to_utf8(*volume);
  return std::string(folder);
}

}  // namespace

ProcessCreation powershell_command(std::string_view command, std::string_view cwd,
                                   const CommandEnvironment& environment) {
  const std::u16string script = utf16_of(std::string(kEncodingLine) + "\n" + std::string(command));
  std::string bytes;
  bytes.reserve(script.size() * 2);
  for (const char16_t unit : script) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  ProcessCreation creation;
  creation.application = std::u16string(kPowershellPath);
  creation.arguments = {u"-NoProfile", u"-NonInteractive", u"-ExecutionPolicy", u"Bypass", u"-EncodedCommand",
                        utf16_of(base64_encode(bytes))};
  creation.current_directory = utf16_of(cwd);
  for (const auto& [name, value] : environment) {
    creation.environment.emplace_back(utf16_of(name), utf16_of(value));
  }
  creation.flags = zor::platform::creation_flag::create_no_window | zor::platform::creation_flag::create_new_process_group;
  return creation;
}

std::expected<WaitOutcome, AgentError> wait_child_until(zor::platform::Platform& desktop, ProcessHandle process,
                                                        double seconds, std::stop_token stop) {
  auto& processes = desktop.processes();
  const Clock& clock = desktop.clock();
  // Callers pass at most a few minutes; the bound keeps the sum in range.
  const double bounded = std::isnan(seconds) || seconds < 0 ? 0.0 : std::min(seconds, 1e9);
  const Clock::Steady deadline =
      clock.now() + std::chrono::duration_cast<Clock::Steady::duration>(std::chrono::duration<double>(bounded));
  std::chrono::nanoseconds pause = kFirstPause;
  while (true) {
    const auto look = processes.wait_for_process(process, std::chrono::milliseconds{0});
    if (!look) return std::unexpected(desktop_error(desktop, look.error().code));
    if (*look == WaitAnswer::signaled) {
      const auto code = exit_code_of(desktop, process);
      if (!code) return std::unexpected(code.error());
      return WaitOutcome{WaitOutcome::Kind::exited, *code};
    }
    if (stop.stop_requested()) return WaitOutcome{WaitOutcome::Kind::stopped};
    const Clock::Steady now = clock.now();
    if (now >= deadline) return WaitOutcome{WaitOutcome::Kind::timed_out};
    desktop.threads().sleep_for(std::min<std::chrono::nanoseconds>(pause, deadline - now));
    pause = std::min<std::chrono::nanoseconds>(pause * 2, kLongestPause);
  }
}

void kill_process_tree(zor::platform::Platform& desktop, const StartedProcess& process) {
  auto& processes = desktop.processes();
  ProcessCreation taskkill;
  taskkill.application = std::u16string(kTaskkillPath);
  taskkill.arguments = {u"/T", u"/F", u"/PID", utf16_of(std::to_string(process.pid))};
  taskkill.flags = zor::platform::creation_flag::create_no_window;
  if (const auto started = processes.create_process(taskkill)) {
    wait_until_ended(processes, started->process);
    close_process_handles(processes, *started);
  }
  (void)processes.terminate_process(process.process, 1);
}

std::expected<std::string, AgentError> read_captured_output(const PathHost& paths, int descriptor) {
  OwnedDescriptor owned(descriptor);
  auto bytes = paths.read_from_start(owned.get());
  if (!bytes) return std::unexpected(host_error(bytes.error()));
  return std::move(*bytes);
}

double seconds_rounded(double seconds) {
  char text[64];
  const int n = std::snprintf(text, sizeof text, "%.2f", seconds);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof text) return seconds;
  char* end = nullptr;
  const double back = std::strtod(text, &end);
  return end == text + n ? back : seconds;
}

std::string cap_output_text(std::string_view text) {
  std::size_t chars = 0;
  std::size_t cut = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == kOutputCharLimit) cut = i;
    ++chars;
  }
  if (chars <= kOutputCharLimit) return std::string(text);
  return std::string(text.substr(0, cut)) + "\n\u2026 (" + std::to_string(chars - kOutputCharLimit) +
         " more characters)";
}

std::string decode_output_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size(), INT32_MAX));
  std::int32_t at = 0;
  while (at < length) {
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(data, at, length, c);
    append_utf8(out, static_cast<char32_t>(c));
  }
  return out;
}

std::expected<std::string, AgentError> command_argument(const Json& body) {
  const auto command = py_args_get(body, "command");
  if (!command) return std::unexpected(command.error());
  if (!py_truthy(*command)) return std::unexpected(AgentError::bad_request("command is required"));
  if (!(*command)->is_string()) {
    return std::unexpected(AgentError::py(
        "TypeError", "expected str, bytes or os.PathLike object, not " + std::string(python_type_name(**command))));
  }
  return (*command)->get<std::string>();
}

std::expected<Json, AgentError> shell_exec(const ShellHost& host, const Json& body, std::stop_token stop) {
  auto command = command_argument(body);
  if (!command) return std::unexpected(command.error());
  auto cwd = py_value_as_str(body, "cwd", host.home);
  if (!cwd) return std::unexpected(cwd.error());
  double timeout = kDefaultTimeoutSeconds;
  const auto given = py_args_get(body, "timeoutSeconds");
  if (!given) return std::unexpected(given.error());
  if (*given != nullptr) {
    const auto value = py_float_from_value(**given);
    if (!value) return std::unexpected(value.error());
    timeout = std::isnan(*value) ? kLongestTimeoutSeconds : std::min(*value, kLongestTimeoutSeconds);
  }

  auto made_output = host.paths.open_temporary_file();
  if (!made_output) return std::unexpected(host_error(made_output.error()));
  OwnedDescriptor output(*made_output);
  auto made_error = host.paths.open_temporary_file();
  if (!made_error) return std::unexpected(host_error(made_error.error()));
  OwnedDescriptor error(*made_error);

  auto& processes = host.desktop.processes();
  const Clock& clock = host.desktop.clock();
  const Clock::Steady start = clock.now();
  ProcessCreation creation = powershell_command(*command, *cwd, host.environment);
  creation.standard_output.descriptor = output.get();
  creation.standard_error.descriptor = error.get();
  const auto started = processes.create_process(creation);
  if (!started) {
    return std::unexpected(desktop_error(host.desktop, started.error().code, desktop_folder_text(host.desktop, *cwd)));
  }

  struct HandlesCloser {
    zor::platform::Processes& processes;
    const StartedProcess& process;
    ~HandlesCloser() { close_process_handles(processes, process); }
  } closer{processes, *started};

  const auto outcome = wait_child_until(host.desktop, started->process, timeout, stop);
  if (!outcome) return std::unexpected(outcome.error());
  std::uint32_t exit_code = outcome->exit_code;
  bool timed_out = false;
  if (outcome->kind != WaitOutcome::Kind::exited) {
    kill_process_tree(host.desktop, *started);
    wait_until_ended(processes, started->process);
    if (outcome->kind == WaitOutcome::Kind::stopped) {
      return std::unexpected(AgentError::py(
          "Stopped", "the command was stopped after " + seconds_text(elapsed_seconds(clock, start)) + "s: its caller went"));
    }
    const auto code = exit_code_of(host.desktop, started->process);
    if (!code) return std::unexpected(code.error());
    exit_code = *code;
    timed_out = true;
  }
  const double seconds = elapsed_seconds(clock, start);
  const auto out_bytes = read_captured_output(host.paths, output.release());
  if (!out_bytes) return std::unexpected(out_bytes.error());
  const auto err_bytes = read_captured_output(host.paths, error.release());
  if (!err_bytes) return std::unexpected(err_bytes.error());
  Json answer = Json::object();
  answer["exitCode"] = static_cast<std::int64_t>(exit_code);
  answer["stdout"] = cap_output_text(decode_output_lossy(*out_bytes));
  answer["stderr"] = cap_output_text(decode_output_lossy(*err_bytes));
  answer["timedOut"] = timed_out;
  answer["seconds"] = seconds_rounded(seconds);
  return answer;
}

std::string launch_log_folder(const PathHost& paths) {
  for (const char* name : {"TMPDIR", "TEMP", "TMP"}) {
    const auto value = paths.environment(name);
    if (value && !value->empty()) return pathx_absolute(paths, *value);
  }
  std::error_code error;
  const auto temporary = std::filesystem::temp_directory_path(error);
  return error ? std::string("/tmp") : pathx_normalize_separators(temporary.string());
}

std::expected<platform::LaunchedCommand, AgentError> launch_in_background(zor::platform::Platform& desktop,
                                                                          const PathHost& paths,
                                                                          std::string_view command,
                                                                          const platform::LaunchOptions& options) {
  const auto since_epoch = desktop.clock().wall_now().time_since_epoch();
  const std::int64_t now_ms = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
  const std::string folder = launch_log_folder(paths);
  const std::string stem = "launch-" + std::to_string(now_ms);
  std::string log;
  std::optional<OwnedDescriptor> file;
  for (int n = 1; n <= kLogNameTries && !file; ++n) {
    log = pathx_join(folder, stem + (n == 1 ? std::string() : "-" + std::to_string(n)) + ".log");
    auto made = paths.create_new_file(log);
    if (made) {
      file.emplace(*made);
    } else if (made.error() != std::errc::file_exists || n == kLogNameTries) {
      return std::unexpected(host_error(made.error(), log));
    }
  }
  ProcessCreation creation = powershell_command(command, options.home, options.environment);
  creation.standard_output.descriptor = file->get();
  creation.standard_error.descriptor = file->get();
  const auto started = desktop.processes().create_process(creation);
  if (!started) {
    return std::unexpected(desktop_error(desktop, started.error().code, desktop_folder_text(desktop, options.home)));
  }
  const std::uint32_t pid = started->pid;
  wait_for_launched_process(desktop.processes(), *started);
  return platform::LaunchedCommand{pid, log};
}

void wait_for_launched_process(zor::platform::Processes& processes, StartedProcess process) {
  try {
    std::thread([&processes, process] {
      wait_until_ended(processes, process.process);
      close_process_handles(processes, process);
    }).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

std::optional<std::uint16_t> modifier_virtual_key(std::string_view name) {
  struct Entry {
    std::string_view name;
    std::uint16_t key;
  };
  static constexpr std::array kModifiers{
      Entry{"ctrl", 0xA2},    Entry{"control", 0xA2}, Entry{"control_l", 0xA2}, Entry{"control_r", 0xA2},
      Entry{"alt", 0xA4},     Entry{"opt", 0xA4},     Entry{"option", 0xA4},    Entry{"alt_l", 0xA4},
      Entry{"alt_r", 0xA4},   Entry{"shift", 0xA0},   Entry{"shift_l", 0xA0},   Entry{"shift_r", 0xA0},
      Entry{"cmd", 0x5B},     Entry{"command", 0x5B}, Entry{"win", 0x5B},       Entry{"windows", 0x5B},
      Entry{"meta", 0x5B},    Entry{"meta_l", 0x5B},  Entry{"meta_r", 0x5B},    Entry{"super", 0x5B},
      Entry{"super_l", 0x5B}, Entry{"super_r", 0x5B},
  };
  // Every name is ASCII, and no other character lower-cases to a letter of
  // them but the Kelvin sign (to "k", in none of them): ASCII folding
  // decides as Unicode lower-casing would.
  if (name.size() > 16) return std::nullopt;
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& entry : kModifiers) {
    if (entry.name == lower) return entry.key;
  }
  return std::nullopt;
}

CharKey char_virtual_key(char32_t c) {
  if (c >= U'0' && c <= U'9') return {static_cast<std::uint16_t>(c), 0};
  if (c >= U'a' && c <= U'z') return {static_cast<std::uint16_t>(c - U'a' + U'A'), 0};
  if (c >= U'A' && c <= U'Z') return {static_cast<std::uint16_t>(c), 1};
  struct Entry {
    char plain;
    char shifted;
    std::uint16_t key;
  };
  static constexpr std::array kPunctuation{
      Entry{' ', ' ', 0x20},  Entry{';', ':', 0xBA}, Entry{'=', '+', 0xBB},  Entry{',', '<', 0xBC},
      Entry{'-', '_', 0xBD},  Entry{'.', '>', 0xBE}, Entry{'/', '?', 0xBF},  Entry{'`', '~', 0xC0},
      Entry{'[', '{', 0xDB},  Entry{'\\', '|', 0xDC}, Entry{']', '}', 0xDD}, Entry{'\'', '"', 0xDE},
  };
  for (const auto& entry : kPunctuation) {
    if (c == static_cast<char32_t>(entry.plain)) return {entry.key, 0};
    if (c == static_cast<char32_t>(entry.shifted)) return {entry.key, 1};
  }
  static constexpr std::string_view kShiftedDigits = ")!@#$%^&*(";
  for (std::size_t digit = 0; digit < kShiftedDigits.size(); ++digit) {
    if (c == static_cast<char32_t>(kShiftedDigits[digit])) return {static_cast<std::uint16_t>('0' + digit), 1};
  }
  return {0, 2};
}

}  // namespace zor::infra::device_agent::shared
