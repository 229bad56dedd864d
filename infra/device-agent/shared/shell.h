#pragma once

// Commands the agent runs on the computer through Windows PowerShell: the
// "/shell/exec" route runs one to its end within a time limit and answers
// its exit code and output; the platform's background launch ("/apps/launch")
// starts one, answers its process id and log file, and leaves a thread to
// collect it when it exits.
//
// The command travels only inside the "-EncodedCommand" argument (UTF-16LE
// in base64), so its quotes, line breaks and non-ASCII text reach PowerShell
// unchanged. Output goes to files, never pipes: anonymous temporary files
// for /shell/exec, the launch log for /apps/launch. Programs start and are
// followed through the platform seam's process calls; sleeps go through the
// seam's Threads, times through the desktop's clock.
//
// Also here: the key tables of the platform's key sending (modifier names
// and the US layout's keys for a character).

#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "infra/device-agent/platform/desktop_platform.h"
#include "infra/device-agent/shared/error.h"
#include "infra/device-agent/shared/pathx.h"
#include "platform/processes.h"

namespace zor::platform {
class Platform;
}

namespace zor::infra::device_agent::shared {

using CommandEnvironment = std::vector<std::pair<std::string, std::string>>;

// Where the agent's commands start: the system's own copies, by absolute
// path.
inline constexpr std::u16string_view kPowershellPath = u"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
inline constexpr std::u16string_view kTaskkillPath = u"C:\\Windows\\System32\\taskkill.exe";
// The first line of every script: PowerShell then writes UTF-8.
inline constexpr std::string_view kEncodingLine =
    "$OutputEncoding = [Console]::OutputEncoding = [System.Text.Encoding]::UTF8";

// The PowerShell process of a command, not started: arguments "-NoProfile",
// "-NonInteractive", "-ExecutionPolicy", "Bypass", "-EncodedCommand" and
// the base64 (padded) of the UTF-16LE bytes of the encoding line, a line
// feed and the command; the working folder; no standard input;
// CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP; the environment's pairs
// added. The caller sets the standard output and error.
zor::platform::ProcessCreation powershell_command(std::string_view command, std::string_view cwd,
                                                  const CommandEnvironment& environment);

// How a wait for a started program ended.
struct WaitOutcome {
  enum class Kind { exited, timed_out, stopped };
  Kind kind = Kind::exited;
  std::uint32_t exit_code = 0;  // exited only
  friend bool operator==(const WaitOutcome&, const WaitOutcome&) = default;
};

// Waits for a started program for `seconds` of the desktop's clock (negative
// or NaN: 0). Each pass: looks whether it has ended (exited, with its code),
// then at `stop` (stopped), then at the deadline (timed out); otherwise
// sleeps through the seam for the pause or the time left, whichever is
// shorter, the pause going 0.5, 1, 2, ... up to 50 ms. A failure to look is
// the desktop's error.
std::expected<WaitOutcome, AgentError> wait_child_until(zor::platform::Platform& desktop,
                                                        zor::platform::ProcessHandle process, double seconds,
                                                        std::stop_token stop);

// Ends a started program and every process below it: "taskkill /T /F /PID
// n" (no window, no standard handles), waited for, then TerminateProcess
// with exit code 1. Never fails.
void kill_process_tree(zor::platform::Platform& desktop, const zor::platform::StartedProcess& process);

// The whole content of a file that received a program's output, read from
// its start; the descriptor is closed in every case.
std::expected<std::string, AgentError> read_captured_output(const PathHost& paths, int descriptor);

// Rounded to two decimals (written with two and read back).
double seconds_rounded(double seconds);

// At most 30,000 characters: a longer text is cut to its first 30,000 and
// "\n… (N more characters)" added.
std::string cap_output_text(std::string_view text);

// UTF-8 with every invalid sequence replaced by U+FFFD.
std::string decode_output_lossy(std::string_view bytes);

// What the runner needs besides the request.
struct ShellHost {
  zor::platform::Platform& desktop;
  const PathHost& paths;
  std::string home;
  CommandEnvironment environment;
};

// "command" of a command route: absent or false is BadRequest "command is
// required", a non-text TypeError.
std::expected<std::string, AgentError> command_argument(const Json& body);

// The /shell/exec handler: "command", "cwd" (the home folder when absent or
// false) and "timeoutSeconds" (120 when absent; float() of it, at most 900,
// NaN 900). Answers {"exitCode", "stdout", "stderr", "timedOut",
// "seconds"}; a stop is PyError "Stopped" "the command was stopped after
// Ns: its caller went". A program that cannot be created is the desktop's
// OSError with the working folder as the desktop names it (a folder of the
// agent's home as its place in the desktop user's profile,
// `Files::volume_path_of_host`).
std::expected<Json, AgentError> shell_exec(const ShellHost& host, const Json& body, std::stop_token stop);

// The folder of launch logs: the first of TMPDIR, TEMP and TMP that is set
// and not empty, made absolute; else this host's temporary folder (standing
// in for the desktop's "C:/Windows/Temp").
std::string launch_log_folder(const PathHost& paths);

// Starts a command in the background from the home folder, its output into
// a new log "launch-<ms since 1970>.log" of the log folder ("-2", "-3", ...
// before ".log" when the name is taken; never through a link), and hands it
// to `wait_for_launched_process`. A program that cannot be created fails as
// in /shell/exec, the home named as the desktop names it.
std::expected<platform::LaunchedCommand, AgentError> launch_in_background(zor::platform::Platform& desktop,
                                                                          const PathHost& paths,
                                                                          std::string_view command,
                                                                          const platform::LaunchOptions& options);

// Starts a thread of its own that waits for the program to end, ignores how
// it ended and closes its handles. The caller does not wait. A thread that
// cannot start ends the process ("failed to spawn thread").
void wait_for_launched_process(zor::platform::Processes& processes, zor::platform::StartedProcess process);

// The key tables of the platform's key sending.
//
// A modifier name (compared lower-cased): the left-hand key's virtual key,
// for right-hand names too; none for any other name.
std::optional<std::uint16_t> modifier_virtual_key(std::string_view name);

// The US layout's key for a character: kind 0 plain, 1 with Shift, 2 no key
// (control characters, anything past "~").
struct CharKey {
  std::uint16_t virtual_key = 0;
  std::uint8_t kind = 2;
  friend bool operator==(const CharKey&, const CharKey&) = default;
};
CharKey char_virtual_key(char32_t c);

}  // namespace zor::infra::device_agent::shared
